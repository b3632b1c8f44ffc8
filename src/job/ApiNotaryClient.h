#pragma once

#include "job/ApiKeySource.h"
#include "job/NotaryClient.h"
#include "notary/NotaryApi.h"

#include <memory>

class ApplicationContext;

// The notary client over Apple's Notary REST API, for credentials that are an API key. Each
// request carries a token made for it from the key (read through the key source at that moment);
// the service's addresses come from the settings notaryAPIBaseURL and notaryUploadBaseURL (empty:
// Apple's). A submission is one POST, then one upload with the credentials it gave, retried with
// those same credentials when it stalls or fails on the way: never a second submission.
class ApiNotaryClient final : public NotaryClient {
public:
    struct Limits {
        NotaryApi::Limits requests;
        // Attempts of one request that meets a passing fault (5xx, a rate limit, no connection),
        // the first included; the waits between them double from firstRetryWait.
        int transientAttempts = 3;
        int uploadAttempts = 4;
        std::chrono::milliseconds firstRetryWait{std::chrono::seconds(5)};
        // A rate limit's Retry-After is waited up to this long.
        std::chrono::milliseconds longestRetryWait{std::chrono::minutes(5)};
    };

    // The context gives the settings and must outlive the client.
    ApiNotaryClient(
        const ApplicationContext &context, std::shared_ptr<const ApiKeySource> keys, Limits limits);
    explicit ApiNotaryClient(const ApplicationContext &context);

    std::optional<NotaryError> checkCredentials(
        Operation &operation, const NotaryCredentials &credentials) override;
    NotaryResult<UploadReceipt> upload(Operation &operation, const QString &file,
        const QString &primaryBundleID, const NotaryCredentials &credentials) override;
    NotaryResult<SubmissionStatus> status(
        Operation &operation, const QString &submissionID, const NotaryCredentials &credentials) override;
    NotaryResult<std::optional<QByteArray>> notaryLog(Operation &operation, const SubmissionStatus &status,
        const QString &submissionID, const NotaryCredentials &credentials) override;
    NotaryResult<HistoryPage> history(Operation &operation, qint64 page, const NotaryCredentials &credentials,
        HistoryFormat format) override;
    // With an API key the team comes from the key: there is nothing to choose.
    std::optional<ProvidersUnavailable> providersUnavailable() const override;
    NotaryResult<QList<Provider>> providers(
        Operation &operation, const NotaryCredentials &credentials) override;

    // The service's addresses the settings give, or why they cannot be used.
    static Result<NotaryApi::Endpoints> endpointsFrom(const ApplicationContext &context);
    // The error a failed request means, worded for the request it was (e.g. "fetching info").
    static NotaryError errorFrom(const NotaryApi::Failure &failure, const QString &request);

private:
    NotaryResult<NotaryApi> apiFor(Operation &operation, const NotaryCredentials &credentials) const;
    struct Retries {
        int attempts = 1; // the first included
        bool repeatable = true; // false: sent again only when it never reached the service
    };
    template <typename T>
    NotaryApi::Result<T> withRetries(Operation &operation, Retries retries, const QString &request,
        const std::function<NotaryApi::Result<T>()> &call) const;
    NotaryResult<bool> uploadFile(Operation &operation, const NotaryApi &api,
        const NotaryApi::NewSubmission &submission, const QString &file, const QByteArray &sha256) const;
    NotaryResult<std::optional<QByteArray>> logDocument(
        Operation &operation, const NotaryApi &api, const QString &id) const;

    const ApplicationContext &m_context;
    std::shared_ptr<const ApiKeySource> m_keys;
    Limits m_limits;
};
