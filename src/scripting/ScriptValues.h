#pragma once

#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class QDBusArgument;

// A window's bounds in the script form: left, top, right, bottom (D-Bus "(iiii)").
struct ScriptRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    static ScriptRect fromRect(const QRect &rect);
    QRect toRect() const;
    bool operator==(const ScriptRect &) const = default;
};
Q_DECLARE_METATYPE(ScriptRect)
QDBusArgument &operator<<(QDBusArgument &argument, const ScriptRect &rect);
const QDBusArgument &operator>>(const QDBusArgument &argument, ScriptRect &rect);

using ObjectPathList = QList<QDBusObjectPath>;
using ScriptRectList = QList<ScriptRect>;
using ObjectPathLists = QList<ObjectPathList>;

// Values as they travel: a value that may be missing is an array of none or one element.
namespace ScriptValues {

// Registers the D-Bus types above (once).
void registerTypes();

// Text: "as" with none (missing value) or one element. An empty text reads as missing.
QVariant textOrMissing(const QString &text);
QVariant optionalText(const std::optional<QString> &text);

// What a script sent: true when it was acceptable, with the text or missing value. A plain
// "s" is taken as a present text.
struct OptionalText {
    bool acceptable = false;
    std::optional<QString> text;
};
OptionalText toOptionalText(const QVariant &value);

// Whether a value is a number of one of D-Bus's types.
bool isNumber(const QVariant &value);

// A boolean only: numbers and texts are not booleans.
std::optional<bool> toBoolean(const QVariant &value);
// A number of any D-Bus type.
std::optional<double> toReal(const QVariant &value);
// An integer of any D-Bus type, or a real that is a whole number in range; absent for anything
// else (1.6, 1e300, "2").
std::optional<qint64> toInteger(const QVariant &value);
// As toInteger, and not negative.
std::optional<qint64> toUnsignedInteger(const QVariant &value);
std::optional<QStringList> toTextList(const QVariant &value);
// "ao" with none or one path.
std::optional<ObjectPathList> toObjectPaths(const QVariant &value);
std::optional<ScriptRect> toRect(const QVariant &value);
// The entries of an a{sv} in the order they were sent, values unwrapped.
QList<std::pair<QString, QVariant>> orderedEntries(const QVariant &value);

} // namespace ScriptValues
