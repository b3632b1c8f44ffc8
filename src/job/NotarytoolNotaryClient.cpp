/*
 * Turns each notary request into one xcrun run of notarytool and its output into the result types
 * shared by the notary clients. Every method that takes credentials and runs the tool first passes
 * them through signInFor, so unusable credentials come back as an error before any process starts.
 * NotarytoolCommands builds the arguments and NotarytoolReplies reads the outcome. A rejected
 * status triggers a second run that fetches the notary log for its summary.
 */
#include "job/NotarytoolNotaryClient.h"

#include "job/NotaryServices.h"
#include "job/NotarytoolReplies.h"
#include "job/Operation.h"
#include "job/SubmissionTexts.h"
#include "job/ToolDiscovery.h"

namespace {

// clang-format off
const QString appleIDText = QStringLiteral("notarytool never takes an app-specific password on its command line: save the Apple ID, its team and password as a keychain profile first, then notarize with that profile.");
// Notarization with a keyring key is still possible, but through the Notary API client, to which
// this text points the user.
const QString storedKeyText = QStringLiteral("notarytool reads an API key from its .p8 file, and this key lives in the keyring only: choose the key's file, or notarize with the Notary API.");
const QString noProfileText = QStringLiteral("You need to enter the name of a keychain profile saved by notarytool.");
const QString teamNotConfiguredText = QStringLiteral("The team of these credentials is not yet configured for notarization. Ask Apple Developer Program Support to enable notarization for the team, then submit again.");
// clang-format on

NotaryError refused(const QString &text)
{
    // Only the kind and the text carry information, since no tool ran that could supply a code or
    // details.
    return {NotaryError::Kind::CredentialsRefused, text, 0, {}, {}};
}

// Only these two states make status fetch the log; accepted and still-running submissions cost a
// single run.
bool isRejection(const SubmissionStatus &status)
{
    return status.state == SubmissionStatus::State::Invalid
        || status.state == SubmissionStatus::State::Rejected;
}

} // namespace

// Picks the sign-in by the kind of credentials held. A profile name is trimmed, so " ci " signs in
// as ci and a name of blanks is refused. An API key needs a file path, but whether that file
// exists is left for notarytool to find out. Anything else, such as an Apple ID with a keychain
// item, ends at the last line with advice to save a profile.
NotaryResult<NotarytoolSignIn> NotarytoolNotaryClient::signInFor(const NotaryCredentials &credentials)
{
    if (const auto *profile = std::get_if<ProfileCredentials>(&credentials)) {
        if (profile->profileName.trimmed().isEmpty())
            return refused(noProfileText);
        return NotarytoolSignIn(NotarytoolProfile{profile->profileName.trimmed()});
    }
    if (const auto *key = std::get_if<APIKeyCredentials>(&credentials)) {
        if (key->privateKeyPath.isEmpty())
            return refused(storedKeyText);
        return NotarytoolSignIn(NotarytoolKeyFile{key->privateKeyPath, key->keyID, key->issuerID});
    }
    return refused(appleIDText);
}

std::optional<NotaryError> NotarytoolNotaryClient::checkCredentials(
    Operation &operation, const NotaryCredentials &credentials)
{
    const NotaryResult<NotarytoolSignIn> signIn = signInFor(credentials);
    if (!signIn)
        return signIn.error();
    // Listing past submissions needs a working sign-in and uploads nothing, which makes it a cheap
    // probe. The entries are dropped: a list that could be read is the proof, even an empty one.
    const NotaryResult<QList<HistoryEntry>> history = NotarytoolReplies::historyFrom(
        operation.runTool(ToolDiscovery::xcrunPath, NotarytoolCommands::history(*signIn)));
    if (!history)
        return history.error();
    return std::nullopt;
}

// The bundle ID parameter is left unnamed because the submit command is built from the file and
// the sign-in alone.
NotaryResult<UploadReceipt> NotarytoolNotaryClient::upload(
    Operation &operation, const QString &file, const QString &, const NotaryCredentials &credentials)
{
    const NotaryResult<NotarytoolSignIn> signIn = signInFor(credentials);
    if (!signIn)
        return signIn.error();
    return NotarytoolReplies::submitFrom(
        operation.runUploadTool(ToolDiscovery::xcrunPath, NotarytoolCommands::submit(file, *signIn)));
}

NotaryResult<SubmissionStatus> NotarytoolNotaryClient::status(
    Operation &operation, const QString &submissionID, const NotaryCredentials &credentials)
{
    const NotaryResult<NotarytoolSignIn> signIn = signInFor(credentials);
    if (!signIn)
        return signIn.error();
    NotaryResult<SubmissionStatus> reply = NotarytoolReplies::infoFrom(
        operation.runTool(ToolDiscovery::xcrunPath, NotarytoolCommands::info(submissionID, *signIn)));
    // An error and any state other than a rejection go back untouched. Past this point the reply
    // is known to hold a status, so it can be moved out.
    if (!reply || !isRejection(*reply))
        return reply;
    SubmissionStatus status = std::move(reply).value();
    const NotaryResult<std::optional<QByteArray>> document =
        notaryLog(operation, status, submissionID, credentials);
    // A log that cannot be fetched does not hide the verdict: the rejection is returned without
    // the summary, and the log's own error is dropped.
    if (document && *document)
        SubmissionTexts::addLogSummary(status, **document, teamNotConfiguredText);
    return status;
}

// The status parameter goes unused because notarytool finds the log by submission ID. The result
// is a document or an error; the empty optional the interface permits is not produced here.
NotaryResult<std::optional<QByteArray>> NotarytoolNotaryClient::notaryLog(Operation &operation,
    const SubmissionStatus &, const QString &submissionID, const NotaryCredentials &credentials)
{
    const NotaryResult<NotarytoolSignIn> signIn = signInFor(credentials);
    if (!signIn)
        return signIn.error();
    NotaryResult<QByteArray> document = NotarytoolReplies::logFrom(
        operation.runTool(ToolDiscovery::xcrunPath, NotarytoolCommands::log(submissionID, *signIn)));
    if (!document)
        return document.error();
    // The optional is spelled out so that the bytes are wrapped as a present document before they
    // become the result.
    return std::optional<QByteArray>(std::move(document).value());
}

NotaryResult<HistoryPage> NotarytoolNotaryClient::history(
    Operation &operation, qint64 page, const NotaryCredentials &credentials, HistoryFormat format)
{
    const NotaryResult<NotarytoolSignIn> signIn = signInFor(credentials);
    if (!signIn)
        return signIn.error();
    HistoryPage result;
    // Page 0 is the one page that runs the tool. Page 1 and later succeed with no entries, which
    // lets a caller that pages through the history come to an end.
    if (page == 0) {
        NotaryResult<QList<HistoryEntry>> entries = NotarytoolReplies::historyFrom(
            operation.runTool(ToolDiscovery::xcrunPath, NotarytoolCommands::history(*signIn)));
        if (!entries)
            return entries.error();
        result.entries = std::move(entries).value();
    }
    // The text is made from the entries even when there are none, so a later page still gets text
    // in the requested format.
    result.text = format == HistoryFormat::Xml ? SubmissionTexts::xmlHistory(result.entries)
                                               : SubmissionTexts::plainHistory(result.entries);
    return result;
}

std::optional<ProvidersUnavailable> NotarytoolNotaryClient::providersUnavailable() const
{
    // The same words the window shows for the service.
    return NotaryServices::providersUnavailable(NotaryService::Notarytool);
}

NotaryResult<QList<Provider>> NotarytoolNotaryClient::providers(Operation &, const NotaryCredentials &)
{
    // The optional can be dereferenced without a test because NotaryServices has a value for
    // Notarytool. The user reads the same explanation here as in the window.
    return NotaryError{NotaryError::Kind::Failed, providersUnavailable()->text, 0, {}, {}};
}

// The password is kept out of the arguments: storeCredentials receives the other three values, and
// passwordInput turns the password into the tool's standard input. An empty result means that the
// profile was saved.
std::optional<NotaryError> NotarytoolNotaryClient::storeProfile(Operation &operation, const QString &profile,
    const QString &appleID, const QString &teamID, const QString &password)
{
    return NotarytoolReplies::storeCredentialsFrom(operation.runToolWithInput(ToolDiscovery::xcrunPath,
        NotarytoolCommands::storeCredentials(profile, appleID, teamID),
        NotarytoolCommands::passwordInput(password)));
}
