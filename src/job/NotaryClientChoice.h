#pragma once

#include "job/NotaryClient.h"

#include <functional>
#include <memory>

// The job's notary client: each request goes to the client of its credentials' kind, altool's for
// an Apple ID and the Notary REST API's for an API key. What "Choose..." shows has no credentials
// to go by: it follows the service the job is set to (usesApiKey).
class NotaryClientChoice final : public NotaryClient {
public:
    NotaryClientChoice(std::unique_ptr<NotaryClient> altool, std::unique_ptr<NotaryClient> api,
        std::function<bool()> usesApiKey);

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
    std::optional<ProvidersUnavailable> providersUnavailable() const override;
    NotaryResult<QList<Provider>> providers(
        Operation &operation, const NotaryCredentials &credentials) override;

private:
    NotaryClient &clientFor(const NotaryCredentials &credentials) const;

    std::unique_ptr<NotaryClient> m_altool;
    std::unique_ptr<NotaryClient> m_api;
    std::function<bool()> m_usesApiKey;
};
