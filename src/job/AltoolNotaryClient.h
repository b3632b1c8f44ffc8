#pragma once

#include "job/NotaryClient.h"
#include "tasks/TavoTaskResponse.h"

class ApplicationContext;

// The notary client over altool at the job's altoolPath: each request is one altool run of the
// operation, and its result is read here (the readers are public so their rules can be tested on
// recorded results). The texts of the errors are altool's own, as scripts have always seen them.
class AltoolNotaryClient final : public NotaryClient {
public:
    // The context tells which altool there is; it must outlive the client.
    explicit AltoolNotaryClient(const ApplicationContext &context)
        : m_context(context)
    {
    }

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
    QString clientName() const override { return QStringLiteral("altool"); }
    // Only the altool of Xcode 11 and later lists providers.
    std::optional<ProvidersUnavailable> providersUnavailable() const override;
    NotaryResult<QList<Provider>> providers(
        Operation &operation, const NotaryCredentials &credentials) override;

    // --- reading altool's results ----------------------------------------------------------------
    static std::optional<NotaryError> credentialsCheckFrom(const TavoTaskResponse &response);
    static NotaryResult<UploadReceipt> uploadFrom(const TavoTaskResponse &response);
    // Exit 0: the state of the first "Status: " line ("in progress", "success", "invalid"; any
    // other is a rejection); without such a line the reply is unreadable, never a verdict.
    static NotaryResult<SubmissionStatus> statusFrom(const TavoTaskResponse &response);
    static NotaryResult<HistoryPage> historyFrom(
        const TavoTaskResponse &response, qint64 page, HistoryFormat format);
    static NotaryResult<QList<Provider>> providersFrom(const TavoTaskResponse &response);

private:
    const ApplicationContext &m_context;
};
