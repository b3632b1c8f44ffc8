/*
 * Turns the text arguments for a setting into a typed value, and a stored value back into text.
 * valueToWrite() separates the plain form from the flagged one and leaves the latter to
 * typedValue(), which reports bad input as a failure; asPropertyList() then maps the variant types
 * made there, and valueText() prints a property list. No state is kept between calls.
 */
#include "cli/DefaultsInput.h"

#include <QLocale>

#include <cmath>
#include <optional>

namespace {

// An empty optional means the word was not recognised, which is different from false. Case is
// ignored but spaces are not trimmed.
std::optional<bool> parsedBool(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("true") || lower == QLatin1String("yes") || lower == QLatin1String("1"))
        return true;
    if (lower == QLatin1String("false") || lower == QLatin1String("no") || lower == QLatin1String("0"))
        return false;
    return std::nullopt;
}

} // namespace

namespace DefaultsInput {

Result<QVariant> valueToWrite(const QStringList &arguments)
{
    if (arguments.size() == 2 && isTypeFlag(arguments.at(1)))
        return Result<QVariant>::failure(QStringLiteral("A value is missing after %1").arg(arguments.at(1)));
    // Index 0 is not read here. With "-int" and "5" behind it the result is the integer 5; with
    // "5" alone it is the string "5". value() yields an empty string for an absent index, so a
    // list that is too short ends in the unknown-flag error.
    return arguments.size() == 2 ? Result<QVariant>(QVariant(arguments.at(1)))
                                 : typedValue(arguments.value(1), arguments.value(2));
}

// The value to store for a type flag and its text, or the error to report.
Result<QVariant> typedValue(const QString &flag, const QString &text)
{
    if (flag == QLatin1String("-string"))
        return QVariant(text);
    if (flag == QLatin1String("-bool") || flag == QLatin1String("-boolean")) {
        if (const std::optional<bool> value = parsedBool(text))
            return QVariant(*value);
        return Result<QVariant>::failure(
            QStringLiteral("Value for -bool must be true, false, yes, no, 1 or 0, not \"%1\"").arg(text));
    }
    if (flag == QLatin1String("-int") || flag == QLatin1String("-integer")) {
        bool ok = false;
        // Reads base 10: "1.5", "0x10" and numbers beyond 64 bits clear ok and are refused.
        const qint64 value = text.trimmed().toLongLong(&ok);
        if (ok)
            return QVariant(value);
        return Result<QVariant>::failure(
            QStringLiteral("Value for -int must be an integer, not \"%1\"").arg(text));
    }
    if (flag == QLatin1String("-float")) {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        // Infinities and NaN have no place in a setting and would only surprise its reader.
        if (ok && std::isfinite(value))
            return QVariant(value);
        return Result<QVariant>::failure(
            QStringLiteral("Value for -float must be a finite number, not \"%1\"").arg(text));
    }
    return Result<QVariant>::failure(
        QStringLiteral("Unknown type flag %1: use -bool, -int, -float or -string").arg(flag));
}

bool isTypeFlag(const QString &argument)
{
    // Keep in step with typedValue(): a flag absent here would be stored as a string when its
    // value is forgotten.
    static const QStringList flags{QStringLiteral("-string"), QStringLiteral("-bool"),
        QStringLiteral("-boolean"), QStringLiteral("-int"), QStringLiteral("-integer"),
        QStringLiteral("-float")};
    return flags.contains(argument);
}

PropertyList asPropertyList(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return {value.toBool()};
    case QMetaType::Double:
        return {value.toDouble()};
    // Matches the qint64 from typedValue(); a variant holding a plain int would fall through to
    // the string case.
    case QMetaType::LongLong:
        return {value.toLongLong()};
    default:
        return {value.toString()};
    }
}

QString valueText(const PropertyList &value)
{
    switch (value.type()) {
    case PropertyList::Type::String:
        return value.toString();
    case PropertyList::Type::Boolean:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case PropertyList::Type::Integer:
        return QString::number(value.toInteger());
    case PropertyList::Type::Real:
        // Writes the fewest digits that read back as the same double, so 0.1 prints as "0.1".
        return QString::number(value.toReal(), 'g', QLocale::FloatingPointShortest);
    default:
        return QString::fromUtf8(value.toOpenStep());
    }
}

} // namespace DefaultsInput
