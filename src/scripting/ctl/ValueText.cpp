/*
 * Converts values between command-line words, D-Bus types, JSON and printed lines. On the way in,
 * parse builds the typed value a D-Bus signature asks for, and propertyTypes reads such signatures
 * by property name from the interface's XML resource. On the way out, toJson turns a reply into
 * JSON, from which lines and jsonText make text. D-Bus has no optional values, so an array may be
 * a real list or a value that can be missing; isList tells the two apart by name, for both
 * directions.
 */
#include "ValueText.h"

#include "scripting/ObjectPaths.h"
#include "scripting/ScriptValues.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <limits>

namespace ValueText {

namespace {
// Both printed by lines and understood by parse, so a missing value that was printed can be given
// back as input.
const QString missingValue = QStringLiteral("missing value");

QString lastElement(const QString &path)
{
    // A path ending in /Windows/abc gives abc. Without a slash lastIndexOf is -1, so the whole
    // text is kept.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QJsonArray objectIDs(const ObjectPathList &paths)
{
    QJsonArray ids;
    for (const QDBusObjectPath &path : paths)
        ids.append(lastElement(path.path()));
    return ids;
}

QJsonValue plainJson(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<bool>())
        return value.toBool();
    // JSON numbers are doubles here, so whole numbers stay exact up to 2^53.
    if (ScriptValues::isNumber(value))
        return value.toDouble();
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return lastElement(value.value<QDBusObjectPath>().path());
    return value.toString();
}

// A list as it is, or a maybe-array as its element (null when empty).
QJsonValue listOrMaybe(const QString &name, const QJsonArray &elements)
{
    // For a listed name ["a"] stays an array; for another name it becomes "a", and an empty array
    // becomes null.
    if (isList(name))
        return elements;
    return elements.isEmpty() ? QJsonValue(QJsonValue::Null) : elements.first();
}

QJsonValue argumentJson(const QString &name, const QDBusArgument &argument)
{
    // A QDBusArgument is still marshalled, so the signature has to be known before a matching type
    // can be read from it.
    const QString signature = argument.currentSignature();
    if (signature == QLatin1String("aao")) {
        ObjectPathLists groups;
        argument >> groups;
        // The nesting is flattened: one group of tabs a and b gives ["a", "b"], and no group at
        // all gives null.
        QJsonArray ids;
        for (const ObjectPathList &group : std::as_const(groups))
            ids += objectIDs(group);
        return groups.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(ids);
    }
    if (signature == QLatin1String("a(iiii)")) {
        ScriptRectList rects;
        argument >> rects;
        QJsonArray corners;
        for (const ScriptRect &rect : std::as_const(rects))
            corners.append(QJsonArray{rect.left, rect.top, rect.right, rect.bottom});
        return listOrMaybe(name, corners);
    }
    return signature;
}
} // namespace

QHash<QString, QString> propertyTypes(const QString &interface)
{
    QHash<QString, QString> types;
    QFile file(QStringLiteral(":/scripting/%1.xml").arg(interface));
    // An interface without a resource gives an empty table, not an error.
    if (!file.open(QIODevice::ReadOnly))
        return types;
    QXmlStreamReader xml(&file);
    // atEnd is also true after a parse error, so malformed XML ends the loop with the types read
    // so far.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("property"))
            types.insert(xml.attributes().value(QLatin1String("name")).toString(),
                xml.attributes().value(QLatin1String("type")).toString());
    }
    return types;
}

bool isList(const QString &name)
{
    // A new list property must be named here, or toJson reduces it to its first element and parse
    // joins its words into one.
    return name == QLatin1String("AEDeveloperIdentities") || name == QLatin1String("AEPathsToSkip")
        || name == QLatin1String("Documents") || name == QLatin1String("Windows");
}

QJsonValue toJson(const QString &name, const QVariant &given)
{
    // A property read arrives wrapped in a variant; one layer is taken off so that the type checks
    // below see the value itself.
    QVariant value = given;
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (const std::optional<QStringList> texts = ScriptValues::toTextList(value))
        return listOrMaybe(name, QJsonArray::fromStringList(*texts));
    if (const std::optional<ObjectPathList> paths = ScriptValues::toObjectPaths(value))
        return listOrMaybe(name, objectIDs(*paths));
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return argumentJson(name, value.value<QDBusArgument>());
    return plainJson(value);
}

QStringList lines(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined: // no result at all
        return {};
    case QJsonValue::Null:
        return {missingValue};
    case QJsonValue::Bool:
        return {value.toBool() ? QStringLiteral("true") : QStringLiteral("false")};
    case QJsonValue::Double:
        // Writes the fewest digits that read back as the same double, so 0.1 prints as 0.1.
        return {QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest)};
    case QJsonValue::String:
        return {value.toString()};
    case QJsonValue::Array:
        break;
    case QJsonValue::Object:
        return {jsonText(value)};
    }
    const QJsonArray elements = value.toArray();
    // A rectangle is one line; a list has one line per element.
    if (!elements.isEmpty() && elements.first().isDouble()) {
        // Numbers 0, 25, 800 and 600 give the line "0, 25, 800, 600", a form parse accepts for a
        // rectangle.
        QStringList numbers;
        for (const QJsonValue number : elements)
            numbers.append(lines(number));
        return {numbers.join(QStringLiteral(", "))};
    }
    // An empty list gives no lines, unlike null, which prints as missing value.
    QStringList all;
    for (const QJsonValue element : elements)
        all += lines(element);
    return all;
}

QString jsonText(const QJsonValue &value)
{
    // QJsonDocument writes only arrays and objects: one element in an array, the brackets dropped.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The array [true] is cut to true by dropping its first and last byte.
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

Result<QVariant> parse(const QString &name, const QString &type, const QStringList &words)
{
    // Words are joined by single spaces, so a text of several words needs no quoting.
    const QString word = words.join(u' ');
    const bool missing = word == missingValue;
    bool ok = true;
    if (type == QLatin1String("b")) {
        const QString lower = word.toLower();
        if (lower == QLatin1String("true") || lower == QLatin1String("yes") || lower == QLatin1String("1"))
            return QVariant(true);
        if (lower == QLatin1String("false") || lower == QLatin1String("no") || lower == QLatin1String("0"))
            return QVariant(false);
        return Result<QVariant>::failure(QStringLiteral("%1 takes true or false, not '%2'").arg(name, word));
    }
    if (type == QLatin1String("d")) {
        const double number = word.toDouble(&ok);
        if (ok)
            return QVariant(number);
        return Result<QVariant>::failure(QStringLiteral("%1 takes a number, not '%2'").arg(name, word));
    }
    if (type == QLatin1String("x") || type == QLatin1String("i")) {
        const qlonglong number = word.toLongLong(&ok);
        // The number 3000000000 passes for x but is refused for i, as the conversion to int would
        // change it.
        const bool fits = ok
            && (type == QLatin1String("x")
                || (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()));
        if (fits)
            return type == QLatin1String("i") ? QVariant(int(number)) : QVariant(number);
        return Result<QVariant>::failure(QStringLiteral("%1 takes a whole number, not '%2'").arg(name, word));
    }
    // A plain string has no missing form, so the words missing value are taken literally here.
    if (type == QLatin1String("s"))
        return QVariant(word);
    if (type == QLatin1String("as")) {
        if (missing || words.isEmpty())
            return QVariant(QStringList());
        // The words a and b become two elements for a list property, but the single element "a b"
        // for any other.
        return QVariant(isList(name) ? words : QStringList{word});
    }
    if (type == QLatin1String("ao")) {
        ObjectPathList paths;
        // A bare ID is completed to a window's path, the reverse of lastElement; a word starting
        // with a slash is used as a full path.
        if (!missing)
            paths.append(QDBusObjectPath(word.startsWith(u'/') ? word : ObjectPaths::windows + u'/' + word));
        return QVariant::fromValue(paths);
    }
    if (type == QLatin1String("a(iiii)")) {
        // Commas, spaces or both may separate the numbers, so "10,20 300, 400" gives four.
        const QStringList numbers =
            word.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
        ScriptRect rect;
        if (numbers.size() == 4) {
            int *fields[] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
            // Stopping at the first bad number keeps ok false; a later good one would set it to
            // true again.
            for (int index = 0; index < 4 && ok; ++index)
                *fields[index] = numbers.at(index).toInt(&ok);
            if (ok)
                return QVariant::fromValue(ScriptRectList{rect});
        }
        return Result<QVariant>::failure(
            QStringLiteral("%1 takes LEFT, TOP, RIGHT, BOTTOM, not '%2'").arg(name, word));
    }
    // Reached for a signature with no branch above, such as aao.
    return Result<QVariant>::failure(
        QStringLiteral("%1 cannot be set from the command line (type %2)").arg(name, type));
}

} // namespace ValueText
