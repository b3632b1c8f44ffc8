#pragma once

// What every fuzz target does with libFuzzer's bytes: views them without a copy, takes a few
// leading bytes as choices, splits the rest into parts, decodes them as the tools' text is
// decoded, and stops at once (a trap libFuzzer reports) when a reader breaks a promise.

#include "tasks/TavoTaskResponse.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>

class FuzzInput final {
public:
    FuzzInput(const uint8_t *data, size_t size)
        : m_rest(reinterpret_cast<const char *>(data), qsizetype(size))
    {
    }

    // The next byte (0 when there is none), taken off the front.
    quint8 takeByte()
    {
        if (m_rest.isEmpty())
            return 0;
        const auto byte = quint8(m_rest.front());
        m_rest = m_rest.sliced(1);
        return byte;
    }
    // Up to count bytes, taken off the front.
    QByteArray take(qsizetype count)
    {
        const QByteArrayView taken = m_rest.first(std::min(count, m_rest.size()));
        m_rest = m_rest.sliced(taken.size());
        return taken.toByteArray();
    }
    bool atEnd() const { return m_rest.isEmpty(); }
    // The rest, cut at every NUL into at most maxParts parts (the last keeps its NULs).
    QList<QByteArray> parts(qsizetype maxParts) const
    {
        QList<QByteArray> result;
        QByteArrayView rest = m_rest;
        while (result.size() + 1 < maxParts) {
            const qsizetype cut = rest.indexOf('\0');
            if (cut < 0)
                break;
            result.append(rest.first(cut).toByteArray());
            rest = rest.sliced(cut + 1);
        }
        result.append(rest.toByteArray());
        return result;
    }
    QByteArray rest() const { return m_rest.toByteArray(); }

private:
    QByteArrayView m_rest;
};

// Bytes as a tool's text, decoded exactly as TavoTaskResponse decodes a tool's output.
inline QString toolText(const QByteArray &bytes)
{
    TavoTaskResponse response;
    response.outputData = bytes;
    return response.outputString().value_or(QString());
}

// A broken promise of a reader: libFuzzer reports the input that caused it.
inline void require(bool promise)
{
    if (!promise)
        __builtin_trap();
}
