#pragma once

#include "platform/PropertyList.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QString>

// Reader of the old-style text property lists: { key = value; }, ( a, b ), "quoted" and bare
// strings, <hex data>, // and /* */ comments. A list of "key = value;" pairs without braces (a
// strings file) reads as a dictionary. Every value is a string, array, dictionary or data.
class OpenStepReader final {
public:
    static constexpr int maximumDepth = 512;

    // Any input gives a value or an error naming the line, never a crash.
    static Result<PropertyList> read(const QByteArray &bytes);

private:
    explicit OpenStepReader(QString text)
        : m_text(std::move(text))
    {
    }

    Result<PropertyList> readDocument();
    bool readValue(int depth, PropertyList *value);
    bool readDictionaryEntries(int depth, QChar terminator, PropertyList *dictionary);
    bool readArray(int depth, PropertyList *array);
    bool readQuotedString(QString *text);
    bool readEscape(QString *text);
    bool readBareString(QString *text);
    bool readData(PropertyList *data);
    bool readKey(QString *key);
    bool skipSpaceAndComments();
    bool atEnd() const { return m_position >= m_text.size(); }
    QChar current() const { return atEnd() ? QChar() : m_text.at(m_position); }
    bool fail(const QString &message);

    static bool isBareCharacter(QChar c);

    QString m_text;
    qsizetype m_position = 0;
    QString m_error;
};
