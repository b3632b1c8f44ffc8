/*
 * Builds the argument lists for altool and reads two facts from its responses: the major version
 * and whether the keychain item was missing. Each list joins an action with shared sign-in and
 * output-format pieces, so a change to a piece reaches every command that uses it. Nothing is run
 * here.
 */
#include "tasks/AltoolCommands.h"

#include <QRegularExpression>

namespace AltoolCommands {

namespace {
// Assumed whenever the version cannot be read.
constexpr unsigned unknownMajorVersion = 1;
const QString xmlFormat = QStringLiteral("xml");

// (*ANY): every kind of line end ends a line, so "." never runs across one.
const QRegularExpression versionBanner(
    QStringLiteral("(*ANY)Copyright .+? Apple .+ Version +(\\d+)\\.(\\d+).(\\d+)"));

QStringList signIn(const AppleIDCredentials &credentials)
{
    // The password argument only names a keychain item: for the item "notary" it reads
    // "@keychain:notary".
    return {QStringLiteral("-u"), credentials.appleID, QStringLiteral("-p"),
        QStringLiteral("@keychain:") + credentials.keychainItem};
}

QStringList signInWithProvider(const AppleIDCredentials &credentials)
{
    QStringList args = signIn(credentials);
    if (!credentials.providerShortName.isEmpty())
        args << QStringLiteral("--asc-provider") << credentials.providerShortName;
    return args;
}

QStringList xmlOutput()
{
    return {QStringLiteral("--output-format"), xmlFormat};
}
} // namespace

QStringList version()
{
    // The version banner is read from the help text, hence the help option.
    return {QStringLiteral("-h")};
}

QStringList credentialsCheck(const AppleIDCredentials &credentials)
{
    // Page 0 of the history serves as the check, so it signs in with the same account and provider
    // as a real request.
    return history(0, credentials, HistoryFormat::Plain);
}

QStringList upload(const QString &file, const QString &primaryBundleID, const AppleIDCredentials &credentials)
{
    return QStringList{QStringLiteral("--notarize-app"), QStringLiteral("-f"), file,
               QStringLiteral("--primary-bundle-id"), primaryBundleID}
    + signInWithProvider(credentials) + xmlOutput();
}

QStringList status(const QString &requestUUID, const AppleIDCredentials &credentials)
{
    return QStringList{QStringLiteral("--notarization-info"), requestUUID} + signInWithProvider(credentials);
}

QStringList history(qint64 page, const AppleIDCredentials &credentials, HistoryFormat format)
{
    QStringList args = QStringList{QStringLiteral("--notarization-history"), QString::number(page)}
        + signInWithProvider(credentials);
    if (format == HistoryFormat::Xml)
        args += xmlOutput();
    return args;
}

QStringList providers(const AppleIDCredentials &credentials)
{
    return QStringList{QStringLiteral("--list-providers")} + signIn(credentials) + xmlOutput();
}

unsigned majorVersion(const TavoTaskResponse &response)
{
    const std::optional<QString> text = response.outputOrErrorString();
    return text ? majorVersionIn(*text) : unknownMajorVersion;
}

unsigned majorVersionIn(const QString &text)
{
    const QRegularExpressionMatch match = versionBanner.match(text);
    if (!match.hasMatch())
        return unknownMajorVersion;
    bool ok = false;
    // "... Apple Inc. Version 4.029.1194" gives 4. Digits too large for an unsigned clear ok.
    const unsigned major = match.captured(1).toUInt(&ok);
    return ok ? major : unknownMajorVersion;
}

bool keychainItemMissing(const TavoTaskResponse &response)
{
    // Without any error text the search runs over an empty string and the answer is false.
    return response.errorString().value_or(QString()).contains(
        QLatin1String("The specified item could not be found in the keychain"));
}

} // namespace AltoolCommands
