/*
 * Builds hdiutil argument lists and reads the result of an attach run. The caller runs the list
 * from attach or attachReadOnly, gives the response to mountPoint, and can pass the path found
 * there to detach.
 */
#include "tasks/HdiutilCommands.h"

namespace HdiutilCommands {

QStringList create(const QString &imagePath, const QString &volumeName, const QString &sourceFolder)
{
    return {QStringLiteral("create"), imagePath, QStringLiteral("-format"), QStringLiteral("UDZO"),
        QStringLiteral("-ov"), QStringLiteral("-volName"), volumeName, QStringLiteral("-fs"),
        QStringLiteral("HFS+"), QStringLiteral("-srcfolder"), sourceFolder, QStringLiteral("-plist"),
        QStringLiteral("-verbose")};
}

QStringList attach(const QString &imagePath)
{
    return {QStringLiteral("attach"), QStringLiteral("-noverify"), QStringLiteral("-noidmereveal"),
        QStringLiteral("-noautoopen"), imagePath};
}

QStringList attachReadOnly(const QString &imagePath)
{
    return {QStringLiteral("attach"), QStringLiteral("-readonly"), QStringLiteral("-nobrowse"),
        QStringLiteral("-noverify"), QStringLiteral("-noautoopen"), imagePath};
}

QStringList detach(const QString &mountPoint)
{
    return {QStringLiteral("detach"), QStringLiteral("-force"), mountPoint};
}

std::optional<QString> mountPoint(const TavoTaskResponse &attachResponse)
{
    // A failed run is rejected before its output is looked at, so partial text is never taken for
    // a path.
    if (attachResponse.status != 0)
        return std::nullopt;
    const std::optional<QString> output = attachResponse.outputString();
    if (!output)
        return std::nullopt;
    // After the last tab everything is the mount point but the line's end: a volume named after an
    // item may end in a space or hold a line break.
    const qsizetype tab = output->lastIndexOf(QLatin1Char('\t'));
    // For example, "/dev/disk4s1", tab, "Apple_HFS", tab, "/Volumes/My App " and a newline give
    // "/Volumes/My App " with its last space kept, which trimming would lose.
    QString mountPoint = tab < 0 ? output->trimmed() : output->mid(tab + 1);
    // Just one newline is cut, so a name that itself ends in a line break keeps its own.
    if (tab >= 0 && mountPoint.endsWith(QLatin1Char('\n')))
        mountPoint.chop(1);
    if (mountPoint.isEmpty())
        return std::nullopt;
    return mountPoint;
}

} // namespace HdiutilCommands
