#pragma once

#include "platform/Result.h"

#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Property values as kestranectl shows and reads them, by the D-Bus type the interface files give.
namespace ValueText {

// The property types of an interface ("b", "as", ...), from the interface file.
QHash<QString, QString> propertyTypes(const QString &interface);

// A value as JSON: null for missing value (an empty maybe-array), an array for a list, objects by
// their ID, a rectangle as [left, top, right, bottom].
QJsonValue toJson(const QString &name, const QVariant &value);

// Lines for a value: none for undefined (no result), "missing value" for null, one line per element of a list
// of texts, "true"/"false", a rectangle as "left, top, right, bottom".
QStringList lines(const QJsonValue &value);

// A value's JSON text, on one line.
QString jsonText(const QJsonValue &value);

// The value to set property name (of type type) to, from the words a user typed: the words of a
// text are one text, those of a list its elements, "missing value" none; or why they cannot be.
Result<QVariant> parse(const QString &name, const QString &type, const QStringList &words);

// Whether a property of type "as" is a list (rather than a text that may be missing).
bool isList(const QString &name);

} // namespace ValueText
