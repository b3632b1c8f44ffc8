/*
 * Builds spctl argument lists and interprets the responses of finished runs. The check builders
 * share assess and differ in the type they pass; for stapling the type is derived from the item's
 * extension. The response readers look at the exit status first and at the text only when it is 0.
 */
#include "tasks/SpctlCommands.h"

#include <QRegularExpression>

namespace SpctlCommands {

namespace {
const QString executeType = QStringLiteral("execute");
const QString openType = QStringLiteral("open");
const QString installType = QStringLiteral("install");

// (*ANY): "$" also matches before a carriage-return line end.
const QRegularExpression acceptedLine(QStringLiteral("(*ANY)(?m): accepted$"));

QStringList assess(const QString &type, const QString &itemPath)
{
    return {QStringLiteral("--assess"), QStringLiteral("--type"), type, QStringLiteral("-vv"), itemPath};
}

QString extensionOf(QString path)
{
    // Bundle paths may end in slashes, which would leave an empty name: "/A/My.plugin/" must give
    // "plugin". The size test leaves a lone "/" alone.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}
} // namespace

QStringList execCheck(const QString &itemPath)
{
    return assess(QStringLiteral("exec"), itemPath);
}

QStringList installCheck(const QString &itemPath)
{
    return assess(installType, itemPath);
}

QStringList stapleCheck(const QString &itemPath)
{
    return assess(stapleCheckType(itemPath), itemPath);
}

QString stapleCheckType(const QString &itemPath)
{
    // Lower-casing makes "Disk.DMG" count as a disk image; a name without a dot gives an empty
    // extension and falls through to the execute type.
    const QString extension = extensionOf(itemPath).toLower();
    if (extension == QLatin1String("dmg") || extension == QLatin1String("fmplugin")
        || extension == QLatin1String("plugin"))
        return openType;
    if (extension == QLatin1String("pkg"))
        return installType;
    return executeType;
}

bool packageKeepsSignature(const TavoTaskResponse &response)
{
    // An absent error text counts as empty, so status 0 then decides alone.
    return response.status == 0
        && !response.errorString().value_or(QString()).contains(QLatin1String("=no usable signature"));
}

StapleCheck stapleCheckResult(const TavoTaskResponse &response)
{
    if (response.status != 0)
        return StapleCheck::Failed;
    const std::optional<QString> text = response.outputOrErrorString();
    if (!text)
        return StapleCheck::NoText;
    return hasAcceptedLine(*text) ? StapleCheck::Accepted : StapleCheck::NotAccepted;
}

bool hasAcceptedLine(const QString &text)
{
    // "/A/My.app: accepted" matches on any line of the text, but "/A/My.app: accepted today" does
    // not.
    return acceptedLine.match(text).hasMatch();
}

} // namespace SpctlCommands
