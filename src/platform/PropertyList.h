#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

// One property-list value: boolean, integer, real, string, data, date, array or dictionary
// (dictionaries keep the order of their keys). Reads XML and binary lists through libplist and
// the old-style text format with its own reader; writes XML and binary.
class PropertyList final {
public:
    enum class Type { None, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };
    enum class Format { Xml, Binary };

    PropertyList() = default; // Type::None: no value
    PropertyList(bool value);
    PropertyList(int value);
    PropertyList(qint64 value);
    PropertyList(double value);
    PropertyList(const QString &value);
    PropertyList(const char *value) = delete; // say QStringLiteral: avoids bool conversion
    PropertyList(const QByteArray &data);
    PropertyList(const QDateTime &date);
    PropertyList(const QList<PropertyList> &array);
    static PropertyList dictionary();
    static PropertyList array();

    Type type() const { return m_type; }
    bool isNone() const { return m_type == Type::None; }
    bool isDictionary() const { return m_type == Type::Dictionary; }
    bool isArray() const { return m_type == Type::Array; }

    // Typed reads; a value of another type reads as false, 0, empty or invalid.
    bool toBool() const;
    qint64 toInteger() const; // reals are truncated
    double toReal() const; // integers are widened
    QString toString() const;
    QByteArray toData() const;
    QDateTime toDate() const;

    // Arrays.
    const QList<PropertyList> &items() const;
    qsizetype size() const; // items of an array or entries of a dictionary
    void append(const PropertyList &value);

    // Dictionaries.
    QStringList keys() const;
    bool contains(const QString &key) const;
    PropertyList value(const QString &key) const; // None when missing or not a dictionary
    void insert(const QString &key, const PropertyList &value); // replaces in place, else appends
    void remove(const QString &key);

    bool operator==(const PropertyList &other) const;
    bool operator!=(const PropertyList &other) const { return !(*this == other); }

    // Reading: any input yields a value or an error, never a crash.
    static Result<PropertyList> fromData(const QByteArray &bytes); // XML, binary or old-style text
    static Result<PropertyList> fromXmlOrBinary(const QByteArray &bytes);
    static Result<PropertyList> fromOpenStep(const QByteArray &bytes);
    static Result<PropertyList> readFile(const QString &path);

    // Dates keep whole seconds in XML and milliseconds in binary lists; strings end at a NUL
    // character. A value without a type gives no bytes.
    QByteArray toXml() const;
    QByteArray toBinary() const;
    // A listing in the old-style text format, indented, for people to read (booleans as 1 and 0).
    QByteArray toOpenStep() const;
    // Writes atomically (temporary file, then rename), or fails with the reason.
    Result<void> writeFile(const QString &path, Format format) const;

private:
    Type m_type = Type::None;
    bool m_bool = false;
    qint64 m_integer = 0;
    double m_real = 0;
    QString m_string;
    QByteArray m_data;
    QDateTime m_date;
    QList<PropertyList> m_items;
    QList<std::pair<QString, PropertyList>> m_entries;
    QHash<QString, qsizetype> m_entryIndex; // key -> position in m_entries
};
