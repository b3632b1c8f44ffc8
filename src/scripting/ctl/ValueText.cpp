#include "ValueText.h"

#include "scripting/ScriptValues.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace ValueText {

namespace {
const QString missingValue = QStringLiteral("missing value");

QString lastElement(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString objectPathFor(const QString &word, const QString &folder)
{
    return word.startsWith(u'/') ? word : folder + u'/' + word;
}

QStringList formatPlain(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<bool>())
        return {value.toBool() ? QStringLiteral("true") : QStringLiteral("false")};
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return {lastElement(value.value<QDBusObjectPath>().path())};
    return {value.toString()};
}
} // namespace

QHash<QString, QString> propertyTypes(const QString &interface)
{
    QHash<QString, QString> types;
    QFile file(QStringLiteral(":/scripting/%1.xml").arg(interface));
    if (!file.open(QIODevice::ReadOnly))
        return types;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("property"))
            types.insert(xml.attributes().value(QLatin1String("name")).toString(),
                xml.attributes().value(QLatin1String("type")).toString());
    }
    return types;
}

bool isList(const QString &name)
{
    return name == QLatin1String("AEDeveloperIdentities") || name == QLatin1String("AEPathsToSkip")
        || name == QLatin1String("Documents") || name == QLatin1String("Windows");
}

QStringList format(const QString &name, const QVariant &given)
{
    QVariant value = given;
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()
        && value.metaType() != QMetaType::fromType<QStringList>())
        return formatPlain(value);
    QStringList lines;
    if (const std::optional<QStringList> texts = ScriptValues::toTextList(value)) {
        lines = *texts;
    } else if (const std::optional<ObjectPathList> paths = ScriptValues::toObjectPaths(value)) {
        for (const QDBusObjectPath &path : *paths)
            lines.append(lastElement(path.path()));
    } else if (value.value<QDBusArgument>().currentSignature() == QLatin1String("aao")) {
        ObjectPathLists groups;
        value.value<QDBusArgument>() >> groups;
        for (const ObjectPathList &group : std::as_const(groups)) {
            for (const QDBusObjectPath &path : group)
                lines.append(lastElement(path.path()));
        }
        if (groups.isEmpty())
            return {missingValue};
        return lines;
    } else if (value.value<QDBusArgument>().currentSignature() == QLatin1String("a(iiii)")) {
        ScriptRectList rects;
        value.value<QDBusArgument>() >> rects;
        for (const ScriptRect &rect : std::as_const(rects))
            lines.append(QStringLiteral("%1, %2, %3, %4")
                             .arg(rect.left)
                             .arg(rect.top)
                             .arg(rect.right)
                             .arg(rect.bottom));
    } else {
        return {value.value<QDBusArgument>().currentSignature()};
    }
    if (lines.isEmpty() && !isList(name))
        return {missingValue};
    return lines;
}

std::optional<QVariant> parse(const QString &type, const QStringList &words, QString *error)
{
    const QString word = words.join(u' ');
    const bool missing = word == missingValue;
    bool ok = true;
    if (type == QLatin1String("b")) {
        const QString lower = word.toLower();
        if (lower == QLatin1String("true") || lower == QLatin1String("yes") || lower == QLatin1String("1"))
            return true;
        if (lower == QLatin1String("false") || lower == QLatin1String("no") || lower == QLatin1String("0"))
            return false;
        *error = QStringLiteral("not a boolean: %1 (true or false)").arg(word);
        return std::nullopt;
    }
    if (type == QLatin1String("d")) {
        const double number = word.toDouble(&ok);
        if (ok)
            return number;
    } else if (type == QLatin1String("x") || type == QLatin1String("i")) {
        const qlonglong number = word.toLongLong(&ok);
        if (ok)
            return type == QLatin1String("i") ? QVariant(int(number)) : QVariant(number);
    } else if (type == QLatin1String("s")) {
        return word;
    } else if (type == QLatin1String("as")) {
        if (missing || words.isEmpty())
            return QStringList();
        return words.size() > 1 ? words : QStringList{word};
    } else if (type == QLatin1String("ao")) {
        ObjectPathList paths;
        if (!missing)
            paths.append(
                QDBusObjectPath(objectPathFor(word, QStringLiteral("/org/kestrane/Kestrane/windows"))));
        return QVariant::fromValue(paths);
    } else if (type == QLatin1String("a(iiii)")) {
        const QStringList numbers =
            word.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
        ScriptRect rect;
        if (numbers.size() == 4) {
            int *fields[] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
            for (int index = 0; index < 4 && ok; ++index)
                *fields[index] = numbers.at(index).toInt(&ok);
            if (ok)
                return QVariant::fromValue(ScriptRectList{rect});
        }
    } else {
        *error = QStringLiteral("cannot be set from the command line (type %1)").arg(type);
        return std::nullopt;
    }
    *error = QStringLiteral("not a value of type %1: %2").arg(type, word);
    return std::nullopt;
}

} // namespace ValueText
