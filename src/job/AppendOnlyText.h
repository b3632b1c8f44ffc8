#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// UTF-8 text that only grows, kept in pieces of a fixed size: a log of many megabytes never holds
// twice its size in spare capacity, nor a second copy while one large array is reallocated.
class AppendOnlyText {
public:
    static constexpr qsizetype pieceBytes = 256 * 1024;

    void append(QStringView text)
    {
        QByteArray bytes = text.toUtf8();
        if (bytes.size() >= pieceBytes) {
            m_pieces.append(std::move(bytes));
            return;
        }
        if (m_pieces.isEmpty() || m_pieces.last().size() + bytes.size() > pieceBytes) {
            m_pieces.append(QByteArray());
            m_pieces.last().reserve(pieceBytes);
        }
        m_pieces.last().append(bytes);
    }
    // The whole text. (An append is never split between pieces, so no character is either.)
    QString text() const
    {
        QByteArray whole;
        qsizetype size = 0;
        for (const QByteArray &piece : m_pieces)
            size += piece.size();
        whole.reserve(size);
        for (const QByteArray &piece : m_pieces)
            whole.append(piece);
        return QString::fromUtf8(whole);
    }
    void clear() { m_pieces.clear(); }

private:
    QList<QByteArray> m_pieces;
};
