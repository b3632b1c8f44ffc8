#pragma once

#include "tasks/TavoTaskResponse.h"

#include <QString>
#include <QStringList>

// The account altool acts for. No password passes through us: altool reads it itself from the
// login-keychain item named here.
struct AppleIDCredentials {
    QString appleID;
    QString keychainItem;
    QString providerShortName; // empty: none
};

// Every altool command line, built here and nowhere else. The lists are altool's own arguments;
// TavoTaskMaster::runAltoolAt puts "altool" in front when the tool is reached through xcrun.
namespace AltoolCommands {

enum class HistoryFormat { Plain, Xml };

QStringList version();
QStringList credentialsCheck(const AppleIDCredentials &credentials);
QStringList upload(
    const QString &file, const QString &primaryBundleID, const AppleIDCredentials &credentials);
QStringList status(const QString &requestUUID, const AppleIDCredentials &credentials);
QStringList history(qint64 page, const AppleIDCredentials &credentials, HistoryFormat format);
// Lists the teams of the account, so it never names one.
QStringList providers(const AppleIDCredentials &credentials);

// The major version in the text of "-h" (standard output, else standard error); 1 when the
// text is missing or has no version banner.
unsigned majorVersion(const TavoTaskResponse &response);
unsigned majorVersionIn(const QString &text);

// The credentials check failed because the keychain item does not exist.
bool keychainItemMissing(const TavoTaskResponse &response);

} // namespace AltoolCommands
