/*
 * Runs altool through an Operation and turns each reply into a typed result or a NotaryError. A
 * request that signs in first narrows the credentials to an Apple ID, stopping before any run if
 * they are of another type, and gives the response to its matching "From" reader. The readers
 * check the exit status first and only then parse the output with AltoolReplies. The notary log
 * takes another path: it is fetched from the address found in an earlier status reply. providers()
 * does not check altool's version itself, so providersUnavailable() has to be asked first.
 */
#include "job/AltoolNotaryClient.h"

#include "job/AltoolReplies.h"
#include "job/ApplicationContext.h"
#include "job/NotaryLogFetch.h"
#include "job/Operation.h"
#include "job/ToolErrorText.h"

namespace {

constexpr qint64 unknownUUIDStatus = 239;
// The first altool that can list providers (Xcode 11's).
constexpr uint listingAltoolVersion = 4;
// An unreadable reply is quoted in the log up to this many characters (a proxy's error page can
// be long).
constexpr qsizetype longestQuotedReply = 1000;

// Compared exactly, case included, in stateOf(): "Success" would not match and would count as
// rejected.
const QString inProgressState = QStringLiteral("in progress");
const QString successState = QStringLiteral("success");
const QString invalidState = QStringLiteral("invalid");

// clang-format off
const QString keychainItemMissingText = QStringLiteral("Invalid Apple ID, or invalid key for app-specific password in login keychain.");
const QString unknownAltoolProblemText = QStringLiteral("Unknown problem using altool. Check that the app-specific pasword, Apple ID, and team provider name are correct.");
// Filled by historyFrom(): %1 is the problem text, %2 the tool's own error output.
const QString historyFailureFormat = QStringLiteral("%1\nError message: %2\nCheck that both the app-specific pasword and Apple ID are correct.");
const QString providersFailureText = QStringLiteral("Error returned: %1\n\nCheck that both the app-specific pasword and Apple ID are correct.");
const QString unreadableProvidersText = QStringLiteral("Error returned: %1");
const QString noProvidersText = QStringLiteral("No providers were found in the data returned.");
const QString noRequestUUIDText = QStringLiteral("No RequestUUID returned from upload.");
const QString versionTitle = QStringLiteral("Cannot List Provider Names");
const QString versionText = QStringLiteral("This command relies on Xcode 11 or later being available.");
const QString teamHelpOldText = QStringLiteral("You do not need to enter anything into this field unless your Developer ID is used for more than development one team.\n\n"
    "The Choose button, which lets you choose from the teams you are a member of, is only available if you have Xcode version 11 or later installed.");
const QString appleIDOnlyText = QStringLiteral("altool signs in only with an Apple ID and the keychain item of an app-specific password.");
// clang-format on

// The kind of a failed altool run: 239 is its "not found yet", a missing keychain item its
// refused credentials.
NotaryError::Kind kindOf(const TavoTaskResponse &response)
{
    // Tested before the keychain, so status 239 is NotFoundYet whatever the output says. With
    // status 1 the output decides: CredentialsRefused for a missing keychain item, otherwise
    // Failed.
    if (response.status == unknownUUIDStatus)
        return NotaryError::Kind::NotFoundYet;
    if (AltoolCommands::keychainItemMissing(response))
        return NotaryError::Kind::CredentialsRefused;
    return NotaryError::Kind::Failed;
}

// Call it only for a nonzero status: kindOf() has no outcome for success and would still name a
// failure. The message is the text for the user, while the tool's raw error text travels beside
// it.
NotaryError failedRun(const TavoTaskResponse &response, const QString &message)
{
    return {kindOf(response), message, response.status, response.errorString().value_or(QString()), {}};
}

// Null when the credentials hold another type. The result points into the argument, so it is valid
// only as long as the credentials are.
const AppleIDCredentials *appleIDOf(const NotaryCredentials &credentials)
{
    return std::get_if<AppleIDCredentials>(&credentials);
}

// Status 0 here means that no tool ran, not that one succeeded. The kind is the same as for a
// missing keychain item, so callers can treat both as a credentials problem.
NotaryError notAppleID()
{
    return {NotaryError::Kind::CredentialsRefused, appleIDOnlyText, 0, {}, {}};
}

// Any word other than the three known ones becomes Rejected, so statusFrom() has to sort out
// replies without a state before it calls this.
SubmissionStatus::State stateOf(const QString &state)
{
    if (state == inProgressState)
        return SubmissionStatus::State::InProgress;
    if (state == successState)
        return SubmissionStatus::State::Accepted;
    if (state == invalidState)
        return SubmissionStatus::State::Invalid;
    return SubmissionStatus::State::Rejected;
}

} // namespace

// --- requests --------------------------------------------------------------------------------------

std::optional<NotaryError> AltoolNotaryClient::checkCredentials(
    Operation &operation, const NotaryCredentials &credentials)
{
    const AppleIDCredentials *account = appleIDOf(credentials);
    if (!account)
        return notAppleID();
    return credentialsCheckFrom(operation.runAltool(AltoolCommands::credentialsCheck(*account)));
}

NotaryResult<UploadReceipt> AltoolNotaryClient::upload(Operation &operation, const QString &file,
    const QString &primaryBundleID, const NotaryCredentials &credentials)
{
    const AppleIDCredentials *account = appleIDOf(credentials);
    if (!account)
        return notAppleID();
    // Uploads go through runUploadAltool(), unlike the other requests, which use runAltool().
    return uploadFrom(operation.runUploadAltool(AltoolCommands::upload(file, primaryBundleID, *account)));
}

NotaryResult<SubmissionStatus> AltoolNotaryClient::status(
    Operation &operation, const QString &submissionID, const NotaryCredentials &credentials)
{
    const AppleIDCredentials *account = appleIDOf(credentials);
    if (!account)
        return notAppleID();
    return statusFrom(operation.runAltool(AltoolCommands::status(submissionID, *account)));
}

NotaryResult<std::optional<QByteArray>> AltoolNotaryClient::notaryLog(
    Operation &operation, const SubmissionStatus &status, const QString &, const NotaryCredentials &)
{
    // No address is not an error: the result succeeds with an empty optional inside, which callers
    // can tell from a failed fetch.
    if (!status.logAddress)
        return std::optional<QByteArray>();
    // The callback lets the fetch ask whether Cancel was pressed. It captures the operation by
    // reference, so it must not be kept beyond this call.
    Result<QByteArray> document =
        NotaryLogFetch::fetch(*status.logAddress, [&operation] { return operation.cancelPressed(); });
    if (!document) {
        return NotaryError{NotaryError::Kind::Network,
            QStringLiteral("The notary log at '%1' was not read: %2")
                .arg(*status.logAddress, document.error()),
            0, document.error(), {}};
    }
    return std::optional<QByteArray>(std::move(document).value());
}

NotaryResult<HistoryPage> AltoolNotaryClient::history(
    Operation &operation, qint64 page, const NotaryCredentials &credentials, HistoryFormat format)
{
    const AppleIDCredentials *account = appleIDOf(credentials);
    if (!account)
        return notAppleID();
    // The same page and format go to the command and to the reader, since the last-page test and
    // the parsing depend on what was asked for.
    return historyFrom(operation.runAltool(AltoolCommands::history(page, *account, format)), page, format);
}

std::optional<ProvidersUnavailable> AltoolNotaryClient::providersUnavailable() const
{
    // Version 4 passes, while version 3 gets the texts that explain why listing is not available.
    if (m_context.altoolVersionNumber() >= listingAltoolVersion)
        return std::nullopt;
    return ProvidersUnavailable{versionTitle, versionText, teamHelpOldText};
}

NotaryResult<QList<Provider>> AltoolNotaryClient::providers(
    Operation &operation, const NotaryCredentials &credentials)
{
    const AppleIDCredentials *account = appleIDOf(credentials);
    if (!account)
        return notAppleID();
    return providersFrom(operation.runAltool(AltoolCommands::providers(*account)));
}

// --- reading ---------------------------------------------------------------------------------------

std::optional<NotaryError> AltoolNotaryClient::credentialsCheckFrom(const TavoTaskResponse &response)
{
    // No value means that the check passed.
    if (response.status == 0)
        return std::nullopt;
    // Only the keychain test picks the text, whereas kindOf() also recognises status 239.
    return failedRun(response,
        AltoolCommands::keychainItemMissing(response) ? keychainItemMissingText : unknownAltoolProblemText);
}

NotaryResult<UploadReceipt> AltoolNotaryClient::uploadFrom(const TavoTaskResponse &response)
{
    if (response.status != 0)
        return failedRun(response, toolErrorText(QStringLiteral("in xcrun altool --notarize-app"), response));
    const AltoolReplies::UploadReply reply = AltoolReplies::uploadReply(response.outputData);
    // Exit status 0 is not enough: without a request UUID there is nothing to ask the status of
    // later, so the upload counts as unreadable.
    if (!reply.requestUUID) {
        return NotaryError{NotaryError::Kind::UnreadableReply, noRequestUUIDText, 0,
            response.errorString().value_or(QString()), {}};
    }
    return UploadReceipt{*reply.requestUUID, reply.successMessage};
}

NotaryResult<SubmissionStatus> AltoolNotaryClient::statusFrom(const TavoTaskResponse &response)
{
    if (response.status != 0)
        return failedRun(response, toolErrorText(QStringLiteral("fetching info"), response));
    // A run can exit with 0 and still give no text; that is EmptyReply, kept apart from text in
    // which no state is found.
    const std::optional<QString> reply = response.outputOrErrorString();
    if (!reply)
        return NotaryError{
            NotaryError::Kind::EmptyReply, QStringLiteral("Nothing came back fetching info."), 0, {}, {}};
    const QString state = AltoolReplies::requestState(*reply);
    // The message quotes the reply only in part, while the error also carries it whole: of 5000
    // characters, the message shows the first 1000.
    if (state == AltoolReplies::noResult) {
        return NotaryError{NotaryError::Kind::UnreadableReply,
            QStringLiteral("Unreadable reply fetching info: %1")
                .arg(reply->trimmed().left(longestQuotedReply)),
            0, *reply, {}};
    }
    SubmissionStatus status;
    status.state = stateOf(state);
    status.text = *reply;
    status.statusMessage = AltoolReplies::statusMessageLine(*reply).value_or(QString());
    // Stays without a value when the reply names no log, which notaryLog() takes as nothing to
    // fetch.
    status.logAddress = AltoolReplies::logFileURL(*reply);
    // A missing or non-numeric line fails the conversion and yields 0, so the flag decides: "0"
    // sets the code to 0, while no line leaves it unset.
    bool numeric = false;
    const qint64 code = AltoolReplies::statusCodeLine(*reply).value_or(QString()).toLongLong(&numeric);
    if (numeric)
        status.statusCode = code;
    return status;
}

NotaryResult<HistoryPage> AltoolNotaryClient::historyFrom(
    const TavoTaskResponse &response, qint64 page, HistoryFormat format)
{
    if (response.status != 0) {
        const QString problem = AltoolCommands::keychainItemMissing(response) ? keychainItemMissingText
                                                                              : unknownAltoolProblemText;
        // Both texts go in through one arg() call, so a "%2" inside the first is not taken for a
        // placeholder.
        return failedRun(
            response, historyFailureFormat.arg(problem, response.errorString().value_or(QString())));
    }
    HistoryPage result;
    result.text = response.outputString().value_or(QString());
    const bool xml = format == HistoryFormat::Xml;
    // XML is judged from the raw bytes, plain history from the decoded text.
    const bool lastPage = xml ? AltoolReplies::isLastXmlHistoryPage(response.outputData, page)
                              : AltoolReplies::isLastPlainHistoryPage(result.text, page);
    // An unset nextPage marks the end of the history, so a caller can follow it from page to page
    // until it has no value.
    if (!lastPage)
        result.nextPage = AltoolReplies::pageAfter(page);
    // Entries are read from XML only; a plain page carries just its text.
    if (xml)
        result.entries = AltoolReplies::historyEntries(response.outputData);
    return result;
}

NotaryResult<QList<Provider>> AltoolNotaryClient::providersFrom(const TavoTaskResponse &response)
{
    if (response.status != 0) {
        const QString error = response.errorString().value_or(QString());
        // The prefix is removed for the message only; failedRun() keeps the error text as the tool
        // gave it.
        return failedRun(response, providersFailureText.arg(AltoolReplies::withoutDiagnosticPrefix(error)));
    }
    const AltoolReplies::ProvidersReply reply = AltoolReplies::providers(response.outputData);
    if (reply)
        return reply.value();
    // Refers into reply, which must stay alive until the text is built.
    const AltoolReplies::ProvidersFault &fault = reply.error();
    // Only an unreadable reply has its description shown; any other fault reads as no providers
    // found. Both are reported as UnreadableReply, so the text alone tells them apart.
    const QString text = fault.kind == AltoolReplies::ProvidersFault::Kind::Unreadable
        ? unreadableProvidersText.arg(fault.description)
        : noProvidersText;
    return NotaryError{NotaryError::Kind::UnreadableReply, text, 0, {}, {}};
}
