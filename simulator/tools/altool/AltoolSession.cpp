/*
 * Carries out one parsed altool command and answers with its exit status. run() prints the help
 * without further work; otherwise it resolves the password, puts it into credentials with the user
 * name and provider, and picks the method for the command. Those methods make one NotaryClient
 * call each and write the reply to standard output, as XML or as text. Failures, whether found
 * locally or reported by the service, end in fail(), which turns a NotaryFailure into error lines
 * and a non-zero status.
 */
#include "AltoolSession.h"

#include "Diagnostics.h"
#include "Keychain.h"

#include <QFileInfo>

#include <cstdio>

namespace {

const QString toolName = QStringLiteral("altool");
const QString environmentPrefix = QStringLiteral("@env:");
const int keychainItemNotFound = -25300;
const int fileNotFoundCode = -43;

// Writes the bytes as they are, with no newline added. The flush keeps them in order with lines
// written to stderr when both streams go to the same place, since stdout may otherwise hold them
// back until exit.
void writeOut(const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

void writeOut(const QString &text)
{
    writeOut(text.toUtf8());
}

void errorLine(const QString &message)
{
    Diagnostics::printLine(toolName, QStringLiteral("*** Error: ") + message);
}

// Builds a failure found on this side, before any request to the service, so that it can take the
// same way out through fail(). A code of 0 means there is no number to print.
NotaryFailure localFailure(int code, const QString &message)
{
    return {NotaryFailure::Kind::Service, 1, code, message};
}

} // namespace

// Members are initialised in the order the class declares them, so m_scenario must stay declared
// before m_report, which reads the version from it. The scenario parameter has already been moved
// from by then.
AltoolSession::AltoolSession(AltoolArguments arguments, Scenario scenario)
    : m_arguments(std::move(arguments))
    , m_scenario(std::move(scenario))
    , m_report(m_scenario.altoolMajorVersion)
    , m_client(NotaryClient::fromState())
{
}

int AltoolSession::run()
{
    if (m_arguments.command == AltoolArguments::Command::Help) {
        writeOut(m_report.usage());
        return 0;
    }
    // Both are filled in by readPassword() and matter only when it returns no password.
    NotaryFailure failure;
    QString context;
    const std::optional<QString> password = readPassword(&failure, &context);
    if (!password)
        return fail(failure, context);
    const NotaryCredentials credentials{m_arguments.username, *password, m_arguments.provider};
    switch (m_arguments.command) {
    case AltoolArguments::Command::NotarizeApp:
        return notarizeApp(credentials);
    case AltoolArguments::Command::NotarizationInfo:
        return notarizationInfo(credentials);
    case AltoolArguments::Command::NotarizationHistory:
        return notarizationHistory(credentials);
    case AltoolArguments::Command::ListProviders:
        // The list of providers is asked for without the provider from the command line, so only
        // the Apple ID and password are passed on.
        return listProviders(NotaryCredentials{credentials.appleID, credentials.password, {}});
    case AltoolArguments::Command::Help:
    case AltoolArguments::Command::None:
        break;
    }
    // Help has returned above, so of the two cases that break only None arrives here.
    return fail(localFailure(0, QStringLiteral("No command given.")), {});
}

// Tries the forms of the password argument in turn: a keychain reference, then "@env:NAME", and
// otherwise the text itself is the password. With "@env:PW" the value of the variable PW is used.
// On nullopt *failure is set, while *context is set only for a keychain item and stays empty for a
// variable, so fail() then prints one line instead of two.
std::optional<QString> AltoolSession::readPassword(NotaryFailure *failure, QString *context) const
{
    const QString &given = m_arguments.password;
    if (const std::optional<QString> itemName = Keychain::keychainReference(given)) {
        const std::optional<PasswordItem> item =
            Keychain(m_scenario).passwordItem(*itemName, m_arguments.username);
        if (item)
            return item->password;
        *context = QStringLiteral("Failed to retrieve the password for '%1' from the keychain item '%2'.")
                       .arg(m_arguments.username, *itemName);
        *failure = localFailure(
            keychainItemNotFound, QStringLiteral("The specified item could not be found in the keychain."));
        return std::nullopt;
    }
    if (given.startsWith(environmentPrefix)) {
        const QByteArray variable = given.mid(environmentPrefix.size()).toUtf8();
        // Tested separately because qEnvironmentVariable() gives an empty string for an unset
        // variable too; one that is set but empty counts as an empty password.
        if (qEnvironmentVariableIsSet(variable.constData()))
            return qEnvironmentVariable(variable.constData());
        *failure = localFailure(
            0, QStringLiteral("The environment variable '%1' is not set.").arg(QString::fromUtf8(variable)));
        return std::nullopt;
    }
    return given;
}

int AltoolSession::notarizeApp(const NotaryCredentials &credentials)
{
    const QString &file = m_arguments.file;
    const QString context = QStringLiteral("Error uploading '%1'.").arg(file);
    // Checked before the upload so that a wrong path fails without contacting the service.
    // isFile() is false for a folder as well as for a missing path, so both end here.
    if (!QFileInfo(file).isFile())
        return fail(
            localFailure(fileNotFoundCode, QStringLiteral("File '%1' does not exist.").arg(file)), context);
    const NotaryReply reply = m_client.upload(credentials, file, m_arguments.primaryBundleId);
    if (!reply.ok())
        return fail(*reply.failure, context);
    const QString uuid = reply.body.value(QStringLiteral("RequestUUID")).toString();
    if (m_arguments.xmlOutput) {
        writeOut(m_report.uploadXml(uuid, file));
    } else {
        // The success line goes through Diagnostics, which leaves the RequestUUID line alone on
        // standard output for a caller to read.
        Diagnostics::printLine(toolName, QStringLiteral("No errors uploading '%1'.").arg(file));
        writeOut(QStringLiteral("RequestUUID = %1\n").arg(uuid));
    }
    return 0;
}

int AltoolSession::notarizationInfo(const NotaryCredentials &credentials)
{
    const NotaryReply reply = m_client.info(credentials, m_arguments.requestUUID);
    if (!reply.ok())
        return fail(*reply.failure, QStringLiteral("Apple Services operation failed."));
    if (m_arguments.xmlOutput) {
        writeOut(m_report.infoXml(reply.body));
    } else {
        Diagnostics::printLine(toolName, QStringLiteral("No errors getting notarization info."));
        writeOut(AltoolReport::infoText(reply.body));
    }
    return 0;
}

int AltoolSession::notarizationHistory(const NotaryCredentials &credentials)
{
    const NotaryReply reply = m_client.history(credentials, m_arguments.page);
    if (!reply.ok())
        return fail(*reply.failure, QStringLiteral("Error getting notarization history."));
    // The page number has already gone to the service with the request; only the text form needs
    // it again.
    if (m_arguments.xmlOutput)
        writeOut(m_report.historyXml(reply.body));
    else
        writeOut(AltoolReport::historyText(reply.body, m_arguments.page));
    return 0;
}

int AltoolSession::listProviders(const NotaryCredentials &credentials)
{
    const NotaryReply reply = m_client.providers(credentials);
    if (!reply.ok())
        return fail(*reply.failure, QStringLiteral("Error listing providers."));
    if (m_arguments.xmlOutput)
        writeOut(m_report.providersXml(reply.body));
    else
        writeOut(AltoolReport::providersText(reply.body));
    return 0;
}

int AltoolSession::fail(const NotaryFailure &failure, const QString &context) const
{
    if (!context.isEmpty())
        errorLine(context);
    // A missing a.zip gives "Error uploading 'a.zip'." from the context and then "File 'a.zip'
    // does not exist. (-43)" from here.
    errorLine(failure.code != 0 ? QStringLiteral("%1 (%2)").arg(failure.message).arg(failure.code)
                                : failure.message);
    if (m_arguments.xmlOutput)
        writeOut(m_report.failureXml(failure));
    // A failure that carries status 0 still ends with 1, so a caller cannot take it for success.
    return failure.exitStatus != 0 ? failure.exitStatus : 1;
}
