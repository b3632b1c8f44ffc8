/*
 * Turns raw fuzz input into Qt variants of the types D-Bus carries, from plain numbers to nested
 * containers. valueFrom spends one byte on choosing a kind, then basicFrom or containerFrom reads
 * the bytes that fill it, and the variant, list and dictionary containers call valueFrom again one
 * level deeper. The input's read position is the only state that moves, so the order of reads
 * decides what a given input means.
 */
#include "DBusValues.h"

#include "scripting/ScriptValues.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QMap>

#include <cstring>

namespace {

// Containers are chosen only below this depth, so those at depth 3 hold basic values and the
// recursion ends.
constexpr int maxDepth = 4;
// Used as a modulus, so a container gets 0 to 5 elements, never 6.
constexpr qsizetype maxElements = 6;

using IntList = QList<int>;
using RealList = QList<double>;
using TextMap = QMap<QString, QString>;
using IntTextMap = QMap<int, QString>;

template <typename T> T numberFrom(FuzzInput &input)
{
    // Zeroed first, so if take returns fewer bytes than T needs, the rest stay zero.
    T number{};
    const QByteArray bytes = input.take(sizeof(T));
    std::memcpy(&number, bytes.constData(), size_t(bytes.size()));
    return number;
}

// Reads up to 23 bytes. Malformed UTF-8 becomes replacement characters, and NULs are removed
// because a D-Bus string cannot hold them.
QString textFrom(FuzzInput &input)
{
    QString text = QString::fromUtf8(input.take(input.takeByte() % 24));
    text.remove(QChar(0));
    return text;
}

QDBusObjectPath pathFrom(FuzzInput &input)
{
    static const QList<QString> paths{QStringLiteral("/"), QStringLiteral("/org/kestrane/Kestrane"),
        QStringLiteral("/org/kestrane/Kestrane/documents/1"),
        QStringLiteral("/org/kestrane/Kestrane/windows/2"),
        QStringLiteral("/org/kestrane/Kestrane/documents/99999999999"), QStringLiteral("/a_b/C9")};
    return QDBusObjectPath(paths.at(input.takeByte() % paths.size()));
}

QDBusSignature signatureFrom(FuzzInput &input)
{
    static const QList<QString> signatures{QStringLiteral("s"), QStringLiteral("a{sv}"),
        QStringLiteral("(iiii)"), QStringLiteral("aao"), QStringLiteral("v")};
    return QDBusSignature(signatures.at(input.takeByte() % signatures.size()));
}

// The leading byte sets the count, e.g. 8 % 6 = 2, but the list ends early once the input runs
// out.
template <typename T, typename Make> QList<T> listFrom(FuzzInput &input, Make make)
{
    QList<T> list;
    const qsizetype count = input.takeByte() % maxElements;
    for (qsizetype index = 0; index < count && !input.atEnd(); ++index)
        list.append(make(input));
    return list;
}

ScriptRect rectFrom(FuzzInput &input)
{
    // Braces evaluate left to right, so the four numbers take their bytes in a fixed order.
    return {numberFrom<int>(input), numberFrom<int>(input), numberFrom<int>(input), numberFrom<int>(input)};
}

QVariant containerFrom(quint8 kind, FuzzInput &input, int depth)
{
    const auto nested = [depth](FuzzInput &in) { return DBusValues::valueFrom(in, depth + 1); };
    switch (kind) {
    case 0:
        return QVariant::fromValue(QDBusVariant(nested(input)));
    case 1:
        return listFrom<QVariant>(input, nested); // av
    case 2: {
        QVariantMap map; // a{sv}, each key followed by its value
        const qsizetype count = input.takeByte() % maxElements;
        for (qsizetype index = 0; index < count && !input.atEnd(); ++index) {
            // Read in a statement of its own: as two arguments of insert, key and value could be
            // read in either order.
            const QString key = textFrom(input);
            map.insert(key, nested(input));
        }
        return map;
    }
    case 3:
        return QVariant::fromValue(rectFrom(input));
    case 4:
        return QVariant::fromValue(listFrom<ScriptRect>(input, rectFrom));
    case 5:
        return QVariant::fromValue(listFrom<QDBusObjectPath>(input, pathFrom));
    case 6:
        return QVariant::fromValue(listFrom<ObjectPathList>(
            input, [](FuzzInput &in) { return listFrom<QDBusObjectPath>(in, pathFrom); }));
    case 7:
        return QVariant::fromValue(listFrom<int>(input, numberFrom<int>));
    case 8:
        return QVariant::fromValue(listFrom<double>(input, numberFrom<double>));
    case 9: {
        TextMap map;
        // All keys are read before the first text; a repeated key keeps its last text.
        for (const QString &key : listFrom<QString>(input, textFrom))
            map.insert(key, textFrom(input));
        return QVariant::fromValue(map);
    }
    default: {
        IntTextMap map;
        for (const int key : listFrom<int>(input, numberFrom<int>))
            map.insert(key, textFrom(input));
        return QVariant::fromValue(map);
    }
    }
}

// Both counts must match the switches, whose default branches serve the last kind (13 and 10).
constexpr quint8 basicKinds = 14;
constexpr quint8 containerKinds = 11;

QVariant basicFrom(quint8 kind, FuzzInput &input)
{
    switch (kind) {
    case 0:
        return bool(input.takeByte() & 1);
    case 1:
        // fromValue keeps the narrow type; a plain conversion would promote it to int and change
        // its D-Bus type.
        return QVariant::fromValue(numberFrom<uchar>(input));
    case 2:
        return QVariant::fromValue(numberFrom<short>(input));
    case 3:
        return QVariant::fromValue(numberFrom<ushort>(input));
    case 4:
        return numberFrom<int>(input);
    case 5:
        return numberFrom<uint>(input);
    case 6:
        return numberFrom<qlonglong>(input);
    case 7:
        return numberFrom<qulonglong>(input);
    case 8:
        return numberFrom<double>(input);
    case 9:
        return textFrom(input);
    case 10:
        return QVariant::fromValue(pathFrom(input));
    case 11:
        return QVariant::fromValue(signatureFrom(input));
    case 12:
        return listFrom<QString>(input, textFrom); // as
    default:
        return input.take(input.takeByte() % 24); // ay
    }
}

} // namespace

namespace DBusValues {

void registerTypes()
{
    // Qt can marshal these custom types only once they are registered, so this must run before
    // such values are sent.
    ScriptValues::registerTypes();
    qDBusRegisterMetaType<IntList>();
    qDBusRegisterMetaType<RealList>();
    qDBusRegisterMetaType<TextMap>();
    qDBusRegisterMetaType<IntTextMap>();
}

QVariant valueFrom(FuzzInput &input, int depth)
{
    // Byte 40 at depth 0 gives 40 % 25 = 15, container kind 1; at depth 4 it gives 40 % 14 = 12, a
    // string list.
    const quint8 kind = input.takeByte() % (depth < maxDepth ? basicKinds + containerKinds : basicKinds);
    return kind < basicKinds ? basicFrom(kind, input) : containerFrom(kind - basicKinds, input, depth);
}

QVariantList valuesFrom(FuzzInput &input, qsizetype maxCount)
{
    QVariantList values;
    while (!input.atEnd() && values.size() < maxCount)
        values.append(valueFrom(input));
    return values;
}

} // namespace DBusValues
