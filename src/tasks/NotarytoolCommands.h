#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// A profile saved in the login keychain by notarytool's store-credentials: the Apple ID, its team
// and app-specific password (or an API key), which notarytool reads itself.
struct NotarytoolProfile {
    QString name;
};
// An App Store Connect API key in its .p8 file, which notarytool reads itself.
struct NotarytoolKeyFile {
    QString path;
    QString keyID;
    QString issuerID;
};
// Who notarytool acts for. Never a password: notarytool's --password would put it on the argument
// list, where every process of the machine can read it.
using NotarytoolSignIn = std::variant<NotarytoolProfile, NotarytoolKeyFile>;

// Every notarytool command line, built here and nowhere else. The lists start with "notarytool"
// and are run through /usr/bin/xcrun, which finds the tool in the active Xcode.
namespace NotarytoolCommands {

inline const QString toolName = QStringLiteral("notarytool");

QStringList submit(const QString &file, const NotarytoolSignIn &signIn);
QStringList info(const QString &submissionID, const NotarytoolSignIn &signIn);
// The log (JSON) on standard output, or into file when one is given.
QStringList log(
    const QString &submissionID, const NotarytoolSignIn &signIn, const std::optional<QString> &file = {});
QStringList history(const NotarytoolSignIn &signIn);

// Saves an Apple ID profile once notarytool has checked it with the service. Without --password
// notarytool asks for the app-specific password and reads it on its standard input: give it
// passwordInput(password) there.
QStringList storeCredentials(const QString &profile, const QString &appleID, const QString &teamID);
// Saves an API key profile (the key is read from its file and kept in the keychain).
QStringList storeCredentials(const QString &profile, const NotarytoolKeyFile &key);
QByteArray passwordInput(const QString &password);

} // namespace NotarytoolCommands
