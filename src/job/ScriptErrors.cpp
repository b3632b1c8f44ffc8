/*
 * Turns failure titles into the error numbers scripts receive and builds the texts that go with
 * refusals. The title text itself is the lookup key, so rewording a title in only one place
 * changes the number a script gets.
 */
#include "job/ScriptErrors.h"

#include "job/FailureTitles.h"

namespace ScriptErrors {

int errorNumberFromString(const QString &title)
{
    for (const FailureTitle &row : FailureTitles::numbered) {
        if (title == QLatin1String(row.text))
            return row.errorNumber;
    }
    // Searched second, so a title present in both tables would get its number from the first.
    for (const FailureTitle &row : FailureTitles::added) {
        if (title == QLatin1String(row.text))
            return row.errorNumber;
    }
    return unknownFailureTitle;
}

QString interfaceBlockedStapleOnlyText()
{
    return QStringLiteral("Interface is blocked.");
}

QString interfaceBlockedText()
{
    return QStringLiteral("Inteface is blocked.");
}

// A status of "fetching" gives "Application is busy, status: fetching."
QString applicationBusyText(const QString &status)
{
    return QStringLiteral("Application is busy, status: %1.").arg(status);
}

QString documentBusyText(const QString &status)
{
    return QStringLiteral("Document is busy, status: %1.").arg(status);
}

QString dropDMGNotInstalledText()
{
    return QStringLiteral("DropDMG.app is not installed.");
}

QString noSuchDropDMGConfigurationText()
{
    return QStringLiteral("No such DropDMG configuration available.");
}

QString noLongerSupportedText()
{
    return QStringLiteral("No longer supported.");
}

} // namespace ScriptErrors
