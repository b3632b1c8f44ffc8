/*
 * Turns D-Bus variants into plain C++ values and back for the scripting code. The readers share
 * one pattern: wrapping variants are peeled off, the exact type or D-Bus signature is checked, and
 * only then is the value taken, so a wrong type gives an absent result and not a converted guess.
 * Structures and lists depend on the stream operators here and on registerTypes having run,
 * because their signatures come from Qt's type registry.
 */
#include "scripting/ScriptValues.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>

#include <cmath>
#include <limits>

ScriptRect ScriptRect::fromRect(const QRect &rect)
{
    // QRect::right() is left + width - 1, so the edges are computed from the size. QRect(10, 20,
    // 300, 200) gives 10, 20, 310, 220, and toRect turns that back into the same rectangle.
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

QRect ScriptRect::toRect() const
{
    return QRect(left, top, right - left, bottom - top);
}

QDBusArgument &operator<<(QDBusArgument &argument, const ScriptRect &rect)
{
    // The order of the fields is the wire format; the reading operator below must take them in the
    // same order.
    argument.beginStructure();
    argument << rect.left << rect.top << rect.right << rect.bottom;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ScriptRect &rect)
{
    argument.beginStructure();
    argument >> rect.left >> rect.top >> rect.right >> rect.bottom;
    argument.endStructure();
    return argument;
}

namespace ScriptValues {

namespace {
// A variant inside a variant (from a{sv} or Properties.Set) is unwrapped first.
QVariant unwrapped(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return unwrapped(value.value<QDBusVariant>().variant());
    return value;
}

template <typename T> std::optional<T> demarshalled(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    // Qt has already decoded simple types such as "as"; only types it does not know by itself
    // arrive as a QDBusArgument.
    if (plain.metaType() == QMetaType::fromType<T>())
        return plain.value<T>();
    if (plain.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const auto argument = plain.value<QDBusArgument>();
    // The signature is compared before anything is read, so a list of the wrong element type is
    // refused as a whole. A type that was never registered has no signature and matches nothing.
    if (argument.currentSignature()
        != QLatin1String(QDBusMetaType::typeToSignature(QMetaType::fromType<T>())))
        return std::nullopt;
    T result;
    argument >> result;
    return result;
}
} // namespace

bool isNumber(const QVariant &value)
{
    // The stored type decides, not whether QVariant could convert: the text "2" and a boolean are
    // both refused. UChar is the D-Bus byte.
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

void registerTypes()
{
    // The static's initializer runs once, however often this is called. Element types are
    // registered ahead of the lists built from them.
    static const bool registered = [] {
        qDBusRegisterMetaType<ScriptRect>();
        qDBusRegisterMetaType<ScriptRectList>();
        qDBusRegisterMetaType<ObjectPathList>();
        qDBusRegisterMetaType<ObjectPathLists>();
        return true;
    }();
    Q_UNUSED(registered);
}

QVariant textOrMissing(const QString &text)
{
    return text.isEmpty() ? QStringList() : QStringList{text};
}

QVariant optionalText(const std::optional<QString> &text)
{
    // Unlike textOrMissing, a present but empty text stays present, as a list holding one empty
    // string.
    return text ? QStringList{*text} : QStringList();
}

OptionalText toOptionalText(const QVariant &given)
{
    const QVariant value = unwrapped(given);
    if (value.metaType() == QMetaType::fromType<QString>())
        return {true, value.toString()};
    const std::optional<QStringList> list = toTextList(value);
    // Two or more elements are neither a text nor a missing value, so the result keeps acceptable
    // at false.
    if (!list || list->size() > 1)
        return {};
    return {true, list->isEmpty() ? std::nullopt : std::optional<QString>(list->constFirst())};
}

std::optional<bool> toBoolean(const QVariant &given)
{
    const QVariant value = unwrapped(given);
    if (value.metaType() == QMetaType::fromType<bool>())
        return value.toBool();
    return std::nullopt;
}

std::optional<double> toReal(const QVariant &given)
{
    const QVariant value = unwrapped(given);
    if (!isNumber(value))
        return std::nullopt;
    return value.toDouble();
}

std::optional<qint64> toInteger(const QVariant &given)
{
    const QVariant value = unwrapped(given);
    if (!isNumber(value))
        return std::nullopt;
    // Unsigned 64-bit values are checked apart, since those above 2^63 - 1 would turn negative in
    // a qint64.
    if (value.metaType().id() == QMetaType::ULongLong) {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value.metaType().id() != QMetaType::Double)
        return value.toLongLong();
    // A real counts when it is a whole number a qint64 holds; 2^63 itself does not fit.
    const double number = value.toDouble();
    // 2^63 is exact as a double while 2^63 - 1 is not, hence the exclusive upper bound. -2^63
    // itself is accepted.
    constexpr double bound = 9223372036854775808.0;
    if (!std::isfinite(number) || std::trunc(number) != number || number < -bound || number >= bound)
        return std::nullopt;
    return qint64(number);
}

std::optional<qint64> toUnsignedInteger(const QVariant &value)
{
    const std::optional<qint64> number = toInteger(value);
    if (!number || *number < 0)
        return std::nullopt;
    return number;
}

std::optional<QStringList> toTextList(const QVariant &value)
{
    return demarshalled<QStringList>(value);
}

std::optional<ObjectPathList> toObjectPaths(const QVariant &value)
{
    return demarshalled<ObjectPathList>(value);
}

std::optional<ScriptRect> toRect(const QVariant &value)
{
    // Accepts a bare rectangle or a list of exactly one, the form in which the window bounds are
    // answered, so a script can send back what it read.
    if (const std::optional<ScriptRect> rect = demarshalled<ScriptRect>(value))
        return rect;
    const std::optional<ScriptRectList> list = demarshalled<ScriptRectList>(value);
    if (list && list->size() == 1)
        return list->constFirst();
    return std::nullopt;
}

QList<std::pair<QString, QVariant>> orderedEntries(const QVariant &value)
{
    QList<std::pair<QString, QVariant>> entries;
    // Anything other than an undecoded a{sv} gives an empty list, which a caller cannot tell from
    // an empty map.
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return entries;
    // The argument must be const: on a non-const QDBusArgument, beginMapEntry picks the overload
    // that writes.
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QStringLiteral("a{sv}"))
        return entries;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant entry;
        argument.beginMapEntry();
        argument >> key >> entry;
        argument.endMapEntry();
        entries.append({key, entry.variant()});
    }
    argument.endMap();
    return entries;
}

} // namespace ScriptValues
