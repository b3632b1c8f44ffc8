/*
 * Carries out one parsed notarytool command and returns its exit status. For the commands that
 * reach the service, run settles the credentials first, builds the backend that fits them and
 * hands it to the command's method. Backend calls answer with either a value or a BackendFailure,
 * and each method tests for the failure before it reads the value. Replies pass through
 * printReply, which chooses between JSON and text, while errors end in fail. Storing credentials
 * takes its own path, because it must not look up a saved profile.
 */
#include "NotarytoolSession.h"

#include "ApiKeyBackend.h"
#include "AppleIdBackend.h"
#include "ToolConsole.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const int failureStatus = 1;
const int waitIntervalMilliseconds = 500;
// The one status that keeps submit polling; the comparison is exact.
const QString inProgress = QStringLiteral("In Progress");
// clang-format off
const QString strayLineText = QStringLiteral("Warning: the notary service's certificate chain was renewed; the new one is trusted.");
const QString noCredentialsText = QStringLiteral("No authentication method was given: pass --keychain-profile, or --apple-id with --team-id and --password, or --key with --key-id and --issuer.");
const QString mixedCredentialsText = QStringLiteral("Only one authentication method may be given: --keychain-profile, --apple-id with --team-id and --password, or --key with --key-id and --issuer.");
// clang-format on

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Flushed at once, so that text such as "Validating your credentials..." is visible while the
    // service call that follows is still running.
    std::fflush(stdout);
}

// The password notarytool asks for when --password is not given: one line of standard input.
std::optional<QString> passwordFromInput()
{
    std::string line;
    // End of input and an empty line both count as no password.
    if (!std::getline(std::cin, line) || line.empty())
        return std::nullopt;
    return QString::fromStdString(line);
}

// Shared by info and history, so that an entry has the same keys in both replies.
QJsonObject infoJson(const SubmissionInfo &info)
{
    return {{"createdDate", info.createdDate}, {"id", info.id}, {"name", info.name}, {"status", info.status}};
}

} // namespace

NotarytoolSession::NotarytoolSession(NotarytoolArguments arguments, Scenario scenario)
    : m_arguments(std::move(arguments))
    , m_scenario(std::move(scenario))
{
}

int NotarytoolSession::run()
{
    using Command = NotarytoolArguments::Command;
    if (m_arguments.command == Command::Help) {
        writeOut(NotarytoolArguments::usage().toUtf8());
        return 0;
    }
    // Must come before the credentials call below, which would look up a keychain profile;
    // storeCredentials makes its own call with forStoring set.
    if (m_arguments.command == Command::StoreCredentials)
        return storeCredentials();
    QString error;
    const std::optional<NotarytoolProfile> profile = credentials(false, &error);
    if (!profile)
        return fail(error);
    // Owned here until run returns; the command methods only borrow it.
    const std::unique_ptr<NotaryBackend> backend = backendFor(*profile);
    switch (m_arguments.command) {
    case Command::Submit:
        return submit(*backend);
    case Command::Info:
        return info(*backend);
    case Command::Log:
        return log(*backend);
    case Command::History:
        return history(*backend);
    // Both were dealt with above and are listed so that the switch names every command.
    case Command::Help:
    case Command::StoreCredentials:
        break;
    }
    return fail(QStringLiteral("No command given."));
}

// Decides which of the three authentication methods the command line uses and gathers its values
// into a profile. One option is enough to select a method; whether the method is complete is
// checked afterwards, so a lone --team-id is reported as incomplete rather than as missing
// credentials. On nullopt, error holds the message.
std::optional<NotarytoolProfile> NotarytoolSession::credentials(bool forStoring, QString *error) const
{
    const NotarytoolArguments &a = m_arguments;
    const bool profile = !a.keychainProfile.isEmpty() && !forStoring;
    // The password is tested for being given, not for having text, so even an empty --password
    // selects this method.
    const bool appleID = !a.appleID.isEmpty() || !a.teamID.isEmpty() || a.password;
    const bool key = !a.keyPath.isEmpty() || !a.keyID.isEmpty() || !a.issuer.isEmpty();
    // With --keychain-profile and --team-id the sum is 1 + 1 + 0 = 2, which is refused. Several
    // options of one method still count as 1.
    if (int(profile) + int(appleID) + int(key) > 1) {
        *error = mixedCredentialsText;
        return std::nullopt;
    }
    if (profile) {
        std::optional<NotarytoolProfile> stored = NotarytoolProfiles::find(a.keychainProfile);
        if (!stored)
            *error = QStringLiteral("No Keychain password item found for profile: %1").arg(a.keychainProfile);
        // Also returned when nothing was found; it is then nullopt, with error already set.
        return stored;
    }
    NotarytoolProfile given;
    if (key) {
        QFile file(a.keyPath);
        if (a.keyID.isEmpty() || a.issuer.isEmpty()) {
            *error = QStringLiteral("--key, --key-id and --issuer must be given together.");
            return std::nullopt;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("The private key file '%1' could not be read.").arg(a.keyPath);
            return std::nullopt;
        }
        // The key's contents are kept, not its path, so a stored profile does not depend on the
        // file staying where it was.
        given.privateKeyPem = file.readAll();
        given.keyID = a.keyID;
        given.issuer = a.issuer;
        return given;
    }
    if (!appleID) {
        *error = noCredentialsText;
        return std::nullopt;
    }
    if (a.appleID.isEmpty() || a.teamID.isEmpty()) {
        *error = QStringLiteral("--apple-id, --team-id and --password must be given together.");
        return std::nullopt;
    }
    // Standard input is read only once the Apple ID and team are known to be present, so an
    // incomplete command line fails without waiting for input. A --password given on the command
    // line is used even when empty.
    const std::optional<QString> password = a.password ? a.password : passwordFromInput();
    if (!password) {
        *error = QStringLiteral("No app-specific password was given for %1.").arg(a.appleID);
        return std::nullopt;
    }
    given.appleID = a.appleID;
    given.teamID = a.teamID;
    given.password = *password;
    return given;
}

// The key alone decides the kind, both for profiles just typed in and for those read back from the
// keychain.
std::unique_ptr<NotaryBackend> NotarytoolSession::backendFor(const NotarytoolProfile &profile)
{
    if (profile.isApiKey())
        return std::make_unique<ApiKeyBackend>(profile.privateKeyPem, profile.keyID, profile.issuer);
    return std::make_unique<AppleIdBackend>(profile.appleID, profile.password, profile.teamID);
}

int NotarytoolSession::submit(NotaryBackend &backend)
{
    const QString &file = m_arguments.subject;
    // A folder is refused here, before anything is sent.
    if (!QFileInfo(file).isFile())
        return fail(QStringLiteral("There is no file at '%1'.").arg(file));
    const BackendResult<QString> id = backend.submit(file);
    if (const auto *failure = std::get_if<BackendFailure>(&id))
        return fail(*failure);
    const QString submission = std::get<QString>(id);
    if (!m_arguments.wait) {
        // The two-value form of arg fills both places in one pass, so a path that itself contains
        // "%1" is printed unchanged.
        printReply(QJsonObject{{"id", submission}, {"message", "Successfully uploaded file"}, {"path", file}},
            QStringLiteral(
                "Submission ID received\n  id: %1\nSuccessfully uploaded file\n  id: %1\n  path: %2\n")
                .arg(submission, file));
        return 0;
    }
    // Asks at once, then again after each pause of 500 milliseconds. The loop is left only by a
    // return: on a backend failure, or on the first status other than "In Progress".
    for (;;) {
        const BackendResult<SubmissionInfo> status = backend.info(submission);
        if (const auto *failure = std::get_if<BackendFailure>(&status))
            return fail(*failure);
        const SubmissionInfo &info = std::get<SubmissionInfo>(status);
        if (info.status != inProgress) {
            printReply(
                QJsonObject{{"id", submission}, {"status", info.status}, {"message", "Processing complete"}},
                QStringLiteral("Processing complete\n  id: %1\n  status: %2\n").arg(submission, info.status));
            return 0; // a verdict arrived, Invalid included
        }
        QThread::msleep(waitIntervalMilliseconds);
    }
}

// Succeeds whenever the service answers: a rejected submission is still a reply with status 0, and
// only a BackendFailure gives 1.
int NotarytoolSession::info(NotaryBackend &backend)
{
    const BackendResult<SubmissionInfo> status = backend.info(m_arguments.subject);
    if (const auto *failure = std::get_if<BackendFailure>(&status))
        return fail(*failure);
    const SubmissionInfo &info = std::get<SubmissionInfo>(status);
    QJsonObject reply = infoJson(info);
    reply.insert(QStringLiteral("message"), QStringLiteral("Successfully received submission info"));
    printReply(reply,
        QStringLiteral(
            "Successfully received submission info\n  createdDate: %1\n  id: %2\n  name: %3\n  status: %4\n")
            .arg(info.createdDate, info.id, info.name, info.status));
    return 0;
}

int NotarytoolSession::log(NotaryBackend &backend)
{
    const BackendResult<QByteArray> document = backend.log(m_arguments.subject);
    if (const auto *failure = std::get_if<BackendFailure>(&document))
        return fail(*failure);
    // Without a file the log itself is the output, printed as a document whether or not JSON was
    // asked for. With a file, standard output gets only a short reply saying where the log went.
    if (m_arguments.logFile.isEmpty()) {
        printDocument(std::get<QByteArray>(document));
        return 0;
    }
    QSaveFile file(m_arguments.logFile);
    // The order matters: commit comes last and is reached only after a successful write. On an
    // earlier failure the file is never committed, so one already at that path keeps its contents.
    if (!file.open(QIODevice::WriteOnly) || file.write(std::get<QByteArray>(document)) < 0 || !file.commit())
        return fail(QStringLiteral("The log could not be written to '%1'.").arg(m_arguments.logFile));
    printReply(QJsonObject{{"id", m_arguments.subject}, {"location", m_arguments.logFile},
                   {"message", "Successfully downloaded submission log"}},
        QStringLiteral("Successfully downloaded submission log to: %1\n").arg(m_arguments.logFile));
    return 0;
}

// Builds the JSON array and the text in one pass and lets printReply pick one. An empty history is
// a success, with an empty array or just the heading line.
int NotarytoolSession::history(NotaryBackend &backend)
{
    const BackendResult<QList<SubmissionInfo>> entries = backend.history();
    if (const auto *failure = std::get_if<BackendFailure>(&entries))
        return fail(*failure);
    QJsonArray items;
    QString text = QStringLiteral("Successfully received submission history.\n");
    for (const SubmissionInfo &info : std::get<QList<SubmissionInfo>>(entries)) {
        items.append(infoJson(info));
        text += QStringLiteral(
            "  --------------------------------------------------\n  createdDate: %1\n  id: %2\n"
            "  name: %3\n  status: %4\n")
                    .arg(info.createdDate, info.id, info.name, info.status);
    }
    printReply(
        QJsonObject{{"history", items}, {"message", "Successfully received submission history."}}, text);
    return 0;
}

// Checks the credentials with the service before they are saved, as notarytool does.
int NotarytoolSession::storeCredentials()
{
    // With forStoring set, credentials leaves --keychain-profile out of its count, so without this
    // check the option would be ignored in silence.
    if (!m_arguments.keychainProfile.isEmpty())
        return fail(
            QStringLiteral("A profile is stored from --apple-id, --team-id and --password, or from --key, "
                           "--key-id and --issuer, never from another profile."));
    QString error;
    const std::optional<NotarytoolProfile> profile = credentials(true, &error);
    if (!profile)
        return fail(error);
    writeOut("This process stores your credentials securely in the Keychain. You reference these credentials "
             "later using a profile name.\n\nValidating your credentials...\n");
    // History serves as the test because it needs no submission id and submits nothing. Only
    // success or failure matters; the entries are dropped.
    const BackendResult<QList<SubmissionInfo>> check = backendFor(*profile)->history();
    if (const auto *failure = std::get_if<BackendFailure>(&check))
        return fail(*failure);
    // Reached only after the service has accepted the credentials, so refused ones never replace a
    // working profile of the same name.
    if (!NotarytoolProfiles::save(m_arguments.subject, *profile, &error))
        return fail(error);
    writeOut(QStringLiteral(
        "Success. Credentials validated.\nCredentials saved to Keychain.\nTo use them, specify "
        "`--keychain-profile \"%1\"`\n")
                 .arg(m_arguments.subject)
                 .toUtf8());
    return 0;
}

// The JSON form goes through printDocument and so can get the scenario's stray line; the plain
// text never does.
void NotarytoolSession::printReply(const QJsonObject &reply, const QString &plainText) const
{
    if (m_arguments.jsonOutput)
        printDocument(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    else
        writeOut(plainText.toUtf8());
}

// A JSON document on standard output, with the scenario's stray line before or after it.
void NotarytoolSession::printDocument(const QByteArray &document) const
{
    if (m_scenario.notarytoolStrayLine == StrayLine::Before)
        ToolConsole::printOutput(strayLineText);
    // The newline is added only where it is missing, so a stray line that follows starts on a line
    // of its own.
    writeOut(document.endsWith('\n') ? document : document + '\n');
    if (m_scenario.notarytoolStrayLine == StrayLine::After)
        ToolConsole::printOutput(strayLineText);
}

int NotarytoolSession::fail(const BackendFailure &failure)
{
    // A status of 0 means there is no HTTP code to show, so the message stands alone. With 401 and
    // "Unauthorized" the user sees "Error: HTTP status code: 401. Unauthorized".
    if (failure.httpStatus == 0)
        return fail(failure.message);
    return fail(QStringLiteral("HTTP status code: %1. %2").arg(failure.httpStatus).arg(failure.message));
}

// Every error of the session ends here. It returns the exit status, so callers can report and
// leave with a single return statement.
int NotarytoolSession::fail(const QString &message)
{
    ToolConsole::printError(QStringLiteral("Error: ") + message);
    return failureStatus;
}
