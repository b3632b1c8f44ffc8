#pragma once

#include "platform/PropertyList.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>
#include <QVariant>

// Reading kestrane-defaults' arguments and writing the values it prints: pure functions of their
// input, shared by the tool and its fuzz target.
namespace DefaultsInput {

// The value of "write KEY VALUE" or "write KEY FLAG VALUE", given the arguments after "write", two
// or three of them (the caller refuses other counts with its usage text): a bool, qint64, double
// or QString. A bare VALUE is a string.
Result<QVariant> valueToWrite(const QStringList &arguments);
// The value a type flag (-bool/-boolean, -int/-integer, -float, -string) makes of its text.
Result<QVariant> typedValue(const QString &flag, const QString &text);
bool isTypeFlag(const QString &argument);

// A stored value (or a default) as a property list, and as "read" prints it.
PropertyList asPropertyList(const QVariant &value);
QString valueText(const PropertyList &value);

} // namespace DefaultsInput
