#include "job/ApiNotaryClient.h"

#include "job/ApplicationContext.h"
#include "job/JobClock.h"
#include "job/JobContext.h"
#include "job/NotaryLogFetch.h"
#include "job/NotaryLogIssues.h"
#include "job/NotaryServices.h"
#include "job/Operation.h"
#include "job/SettingsKeys.h"
#include "job/SubmissionTexts.h"
#include "platform/Defaults.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

using ApiFailure = NotaryApi::Failure;

// clang-format off
const QString teamNotConfiguredText = QStringLiteral("The team of this API key is not yet configured for notarization. Ask Apple Developer Program Support to enable notarization for the team, then submit again.");
const QString credentialsHint = QStringLiteral("Check the issuer ID, the key ID and the private key of the API key.");
// clang-format on

const QString fetchingInfo = QStringLiteral("fetching info");
const QString fetchingHistory = QStringLiteral("fetching history");
const QString fetchingLog = QStringLiteral("fetching the notary log");
const QString checkingKey = QStringLiteral("checking the API key");
const QString creatingSubmission = QStringLiteral("creating the submission");
const QString uploadingFile = QStringLiteral("uploading the file");

NotaryError::Kind errorKind(ApiFailure::Kind kind)
{
    switch (kind) {
    case ApiFailure::Kind::Unauthorized:
    case ApiFailure::Kind::Forbidden:
    case ApiFailure::Kind::Unsigned:
        return NotaryError::Kind::CredentialsRefused;
    case ApiFailure::Kind::NotFound:
        return NotaryError::Kind::NotFoundYet;
    case ApiFailure::Kind::RateLimited:
        return NotaryError::Kind::RateLimited;
    case ApiFailure::Kind::Server:
        return NotaryError::Kind::Server;
    case ApiFailure::Kind::Network:
        return NotaryError::Kind::Network;
    case ApiFailure::Kind::Unreadable:
        return NotaryError::Kind::UnreadableReply;
    case ApiFailure::Kind::Refused:
    case ApiFailure::Kind::Cancelled:
        break;
    }
    return NotaryError::Kind::Failed;
}

// A passing fault: the same request may well succeed a little later.
bool isTransient(const ApiFailure &failure, bool repeatable)
{
    switch (failure.kind) {
    case ApiFailure::Kind::Server:
    case ApiFailure::Kind::RateLimited:
        return true;
    case ApiFailure::Kind::Network:
        return repeatable || !failure.maybeReceived;
    default:
        return false;
    }
}

const APIKeyCredentials *apiKeyOf(const NotaryCredentials &credentials)
{
    return std::get_if<APIKeyCredentials>(&credentials);
}

// A base address as the settings give it: empty is none; anything else must be https (or http to
// this computer, for the simulator) and is taken as a folder.
Result<std::optional<QUrl>> baseAddress(const ApplicationContext &context, const QString &key)
{
    const QString text = context.defaults().stringValue(key).trimmed();
    if (text.isEmpty())
        return std::optional<QUrl>();
    QUrl url(text, QUrl::StrictMode);
    if (const QString refusal = NotaryLogFetch::refusalFor(url); !refusal.isEmpty())
        return Result<std::optional<QUrl>>::failure(
            QStringLiteral("The setting %1 ('%2') cannot be used: %3.").arg(key, text, refusal));
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return std::optional<QUrl>(url);
}

Result<QByteArray> sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return Result<QByteArray>::failure(
            QStringLiteral("'%1' could not be read: %2").arg(path, file.errorString()));
    return hash.result().toHex();
}

HistoryEntry entryOf(const NotaryApi::Submission &submission)
{
    return {submission.id, submission.name, submission.createdDate, submission.status};
}

} // namespace

ApiNotaryClient::ApiNotaryClient(
    const ApplicationContext &context, std::shared_ptr<const ApiKeySource> keys, Limits limits)
    : m_context(context)
    , m_keys(std::move(keys))
    , m_limits(limits)
{
}

ApiNotaryClient::ApiNotaryClient(const ApplicationContext &context)
    : ApiNotaryClient(context, std::make_shared<ApiKeyFileSource>(), Limits())
{
}

Result<NotaryApi::Endpoints> ApiNotaryClient::endpointsFrom(const ApplicationContext &context)
{
    const Result<std::optional<QUrl>> api = baseAddress(context, SettingsKeys::notaryAPIBaseURL);
    if (!api)
        return Result<NotaryApi::Endpoints>::failure(api.error());
    const Result<std::optional<QUrl>> upload = baseAddress(context, SettingsKeys::notaryUploadBaseURL);
    if (!upload)
        return Result<NotaryApi::Endpoints>::failure(upload.error());
    NotaryApi::Endpoints endpoints;
    if (*api)
        endpoints.api = **api;
    endpoints.upload = *upload;
    return endpoints;
}

NotaryError ApiNotaryClient::errorFrom(const ApiFailure &failure, const QString &request)
{
    const QString said =
        failure.code.isEmpty() ? failure.text : QStringLiteral("%1 (%2)").arg(failure.text, failure.code);
    QString message = failure.httpStatus
        ? QStringLiteral("Error %1 %2: %3").arg(failure.httpStatus).arg(request, said)
        : QStringLiteral("Error %1: %2").arg(request, said);
    const NotaryError::Kind kind = errorKind(failure.kind);
    if (kind == NotaryError::Kind::CredentialsRefused)
        message += QLatin1Char(' ') + credentialsHint;
    return NotaryError{kind, message, failure.httpStatus, failure.text, failure.retryAfter};
}

NotaryResult<NotaryApi> ApiNotaryClient::apiFor(
    Operation &operation, const NotaryCredentials &credentials) const
{
    const APIKeyCredentials *key = apiKeyOf(credentials);
    if (!key) {
        return NotaryError{NotaryError::Kind::CredentialsRefused,
            QStringLiteral("The Notary API signs in only with an App Store Connect API key."), 0, {}, {}};
    }
    const Result<NotaryApi::Endpoints> endpoints = endpointsFrom(m_context);
    if (!endpoints)
        return NotaryError{NotaryError::Kind::Failed, endpoints.error(), 0, {}, {}};
    const Result<QByteArray> privateKey = m_keys->privateKey(*key);
    if (!privateKey)
        return NotaryError{NotaryError::Kind::CredentialsRefused, privateKey.error(), 0, {}, {}};
    return NotaryApi(*endpoints, m_limits.requests, {key->keyID, key->issuerID, *privateKey},
        [&operation] { return operation.cancelPressed(); });
}

template <typename T>
NotaryApi::Result<T> ApiNotaryClient::withRetries(Operation &operation, Retries retries,
    const QString &request, const std::function<NotaryApi::Result<T>()> &call) const
{
    std::chrono::milliseconds wait = m_limits.firstRetryWait;
    for (int attempt = 1;; ++attempt) {
        NotaryApi::Result<T> result = call();
        if (result || attempt >= retries.attempts || !isTransient(result.error(), retries.repeatable)
            || operation.cancelPressed())
            return result;
        const std::chrono::milliseconds pause = result.error().retryAfter
            ? std::clamp<std::chrono::milliseconds>(
                *result.error().retryAfter, m_limits.firstRetryWait, m_limits.longestRetryWait)
            : wait;
        operation.logToFile(QStringLiteral("%1 Trying again in %2 seconds.")
                                .arg(errorFrom(result.error(), request).message)
                                .arg(std::chrono::duration<double>(pause).count()));
        operation.job().clock().pause(pause, [&operation] { return operation.cancelPressed(); });
        if (operation.cancelPressed())
            return result;
        wait = std::min(wait * 2, m_limits.longestRetryWait);
    }
}

std::optional<NotaryError> ApiNotaryClient::checkCredentials(
    Operation &operation, const NotaryCredentials &credentials)
{
    const NotaryResult<NotaryApi> api = apiFor(operation, credentials);
    if (!api)
        return api.error();
    // The cheapest request there is: the list of submissions.
    const NotaryApi::Result<QList<NotaryApi::Submission>> listed = withRetries<QList<NotaryApi::Submission>>(
        operation, {m_limits.transientAttempts, true}, checkingKey, [&] { return api->submissions(); });
    if (!listed)
        return errorFrom(listed.error(), checkingKey);
    return std::nullopt;
}

NotaryResult<UploadReceipt> ApiNotaryClient::upload(
    Operation &operation, const QString &file, const QString &, const NotaryCredentials &credentials)
{
    const NotaryResult<NotaryApi> api = apiFor(operation, credentials);
    if (!api)
        return api.error();
    const Result<QByteArray> sha256 = sha256Of(file);
    if (!sha256)
        return NotaryError{NotaryError::Kind::Failed, sha256.error(), 0, {}, {}};
    const QString name = QFileInfo(file).fileName();
    // Sent again only when it never reached the service: a second submission would be judged too.
    const NotaryApi::Result<NotaryApi::NewSubmission> created =
        withRetries<NotaryApi::NewSubmission>(operation, {m_limits.transientAttempts, false},
            creatingSubmission, [&] { return api->createSubmission(name, *sha256); });
    if (!created)
        return errorFrom(created.error(), creatingSubmission);
    operation.logToFile(QStringLiteral("Submission %1 created for '%2' (SHA-256 %3).")
                            .arg(created->id, name, QString::fromLatin1(*sha256)));
    const NotaryResult<bool> uploaded = uploadFile(operation, *api, *created, file, *sha256);
    if (!uploaded)
        return uploaded.error();
    return UploadReceipt{created->id, QStringLiteral("No errors uploading '%1'.").arg(name)};
}

NotaryResult<bool> ApiNotaryClient::uploadFile(Operation &operation, const NotaryApi &api,
    const NotaryApi::NewSubmission &submission, const QString &file, const QByteArray &sha256) const
{
    // The same credentials every time: they are good for hours, and the submission waits for its
    // file.
    const NotaryApi::Result<bool> sent = withRetries<bool>(operation, {m_limits.uploadAttempts, true},
        uploadingFile, [&] { return api.upload(submission, file, sha256); });
    if (!sent)
        return errorFrom(sent.error(), uploadingFile);
    return true;
}

NotaryResult<SubmissionStatus> ApiNotaryClient::status(
    Operation &operation, const QString &submissionID, const NotaryCredentials &credentials)
{
    const NotaryResult<NotaryApi> api = apiFor(operation, credentials);
    if (!api)
        return api.error();
    // Not retried here: polling has its own counts for passing faults.
    const NotaryApi::Result<NotaryApi::Submission> submission = api->submission(submissionID);
    if (!submission)
        return errorFrom(submission.error(), fetchingInfo);
    const std::optional<SubmissionStatus::State> state = SubmissionTexts::stateNamed(submission->status);
    SubmissionStatus status;
    status.state = state.value_or(SubmissionStatus::State::InProgress);
    status.text = SubmissionTexts::statusText(entryOf(*submission));
    if (!state) {
        return NotaryError{NotaryError::Kind::UnreadableReply,
            QStringLiteral("Unreadable reply fetching info: the status '%1' is not one the service gives.")
                .arg(submission->status),
            0, status.text, {}};
    }
    if (status.state == SubmissionStatus::State::Invalid
        || status.state == SubmissionStatus::State::Rejected) {
        const NotaryResult<std::optional<QByteArray>> document = logDocument(operation, *api, submissionID);
        if (document && *document)
            SubmissionTexts::addLogSummary(status, **document, teamNotConfiguredText);
    }
    return status;
}

NotaryResult<std::optional<QByteArray>> ApiNotaryClient::logDocument(
    Operation &operation, const NotaryApi &api, const QString &id) const
{
    const NotaryApi::Result<QUrl> address = withRetries<QUrl>(operation, {m_limits.transientAttempts, true},
        fetchingLog, [&] { return api.developerLogAddress(id); });
    if (!address)
        return errorFrom(address.error(), fetchingLog);
    // A presigned address: it goes nowhere but into the fetch, which sends no credentials.
    Result<QByteArray> document = NotaryLogFetch::fetch(
        address->toString(QUrl::FullyEncoded), [&operation] { return operation.cancelPressed(); });
    if (!document) {
        return NotaryError{NotaryError::Kind::Network,
            QStringLiteral("The notary log of %1 was not read: %2").arg(id, document.error()), 0,
            document.error(), {}};
    }
    return std::optional<QByteArray>(std::move(document).value());
}

NotaryResult<std::optional<QByteArray>> ApiNotaryClient::notaryLog(Operation &operation,
    const SubmissionStatus &, const QString &submissionID, const NotaryCredentials &credentials)
{
    const NotaryResult<NotaryApi> api = apiFor(operation, credentials);
    if (!api)
        return api.error();
    return logDocument(operation, *api, submissionID);
}

NotaryResult<HistoryPage> ApiNotaryClient::history(
    Operation &operation, qint64 page, const NotaryCredentials &credentials, HistoryFormat format)
{
    const NotaryResult<NotaryApi> api = apiFor(operation, credentials);
    if (!api)
        return api.error();
    // The service lists its newest submissions on one page: there is no page after the first.
    QList<NotaryApi::Submission> submissions;
    if (page == 0) {
        const NotaryApi::Result<QList<NotaryApi::Submission>> listed =
            withRetries<QList<NotaryApi::Submission>>(operation, {m_limits.transientAttempts, true},
                fetchingHistory, [&] { return api->submissions(); });
        if (!listed)
            return errorFrom(listed.error(), fetchingHistory);
        submissions = *listed;
    }
    HistoryPage result;
    for (const NotaryApi::Submission &entry : submissions)
        result.entries.append(entryOf(entry));
    result.text = format == HistoryFormat::Xml ? SubmissionTexts::xmlHistory(result.entries)
                                               : SubmissionTexts::plainHistory(result.entries);
    return result;
}

std::optional<ProvidersUnavailable> ApiNotaryClient::providersUnavailable() const
{
    // The same words the window shows for the service.
    return NotaryServices::providersUnavailable(NotaryService::Api);
}

NotaryResult<QList<Provider>> ApiNotaryClient::providers(Operation &, const NotaryCredentials &)
{
    return NotaryError{NotaryError::Kind::Failed, providersUnavailable()->text, 0, {}, {}};
}
