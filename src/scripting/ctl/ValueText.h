#pragma once

#include <QDBusMessage>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Property values as kestranectl shows and reads them, by the D-Bus type the interface files give.
namespace ValueText {

// The property types of an interface ("b", "as", ...), from the interface file.
QHash<QString, QString> propertyTypes(const QString &interface);

// Lines for a value: "missing value" for an empty maybe-array, one line per element of a list,
// "true"/"false", rectangles as "left, top, right, bottom", objects by their ID.
QStringList format(const QString &name, const QVariant &value);

// The value for a set from the words a user typed; absent with the reason in error.
std::optional<QVariant> parse(const QString &type, const QStringList &words, QString *error);

// Whether a property of type "as" is a list (rather than a text that may be missing).
bool isList(const QString &name);

} // namespace ValueText
