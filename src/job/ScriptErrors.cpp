#include "job/ScriptErrors.h"

#include <array>

namespace ScriptErrors {
namespace {

struct FailureTitle {
    const char *errorName;
    int errorNumber;
};

// Scripts test these numbers: the table is part of the scripting interface.
constexpr std::array<FailureTitle, 23> failureTitles{{
    {"Missing Apple ID", 1100},
    {"Missing Password", 1101},
    {"No Identities Found", 1102},
    {"Cannot Continue", 1103},
    {"Cannot Create Working Folder", 1104},
    {"Cannot Empty Working Folder", 1105},
    {"Cannot Copy App", 1106},
    {"Cannot Create Entitlements", 1107},
    {"Error Clearing Attributes", 1108},
    {"Error Thinning Binaries", 1109},
    {"Error Signing Code", 1110},
    {"Error Thinning Framework Binary", 1111},
    {"Error Verifying Signing", 1112},
    {"Error Making Archive", 1113},
    {"Error Uploading Archive", 1114},
    {"No RequestUUID Returned", 1115},
    {"Failed to Retrieve Info", 1116},
    {"Notarization Failed", 1117},
    {"Process Cancelled", 1118},
    {"Error Verifying Code Signing", 1119},
    {"Cannot Fetch History", 1120},
    {"Stapling Failed", 1200},
    {"Stapling Not Confirmed", 1201},
}};

} // namespace

int errorNumberFromString(const QString &title)
{
    for (const FailureTitle &row : failureTitles) {
        if (title == QLatin1String(row.errorName))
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
