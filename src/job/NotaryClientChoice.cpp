/*
 * Routes every notary request to one of two clients and hands back that client's answer unchanged.
 * The choice is made anew for each call from the kind of credentials, so nothing is remembered
 * between calls. One submission must therefore keep the same kind of credentials from upload
 * through status to notaryLog, or its id reaches the client that did not issue it.
 */
#include "job/NotaryClientChoice.h"

NotaryClientChoice::NotaryClientChoice(
    std::unique_ptr<NotaryClient> altool, std::unique_ptr<NotaryClient> api, std::function<bool()> usesApiKey)
    : m_altool(std::move(altool))
    , m_api(std::move(api))
    , m_usesApiKey(std::move(usesApiKey))
{
}

// Both clients must be present, as the pointers are dereferenced unchecked. Anything that is not
// an API key, a ProfileCredentials included, goes to altool.
NotaryClient &NotaryClientChoice::clientFor(const NotaryCredentials &credentials) const
{
    return std::holds_alternative<APIKeyCredentials>(credentials) ? *m_api : *m_altool;
}

std::optional<NotaryError> NotaryClientChoice::checkCredentials(
    Operation &operation, const NotaryCredentials &credentials)
{
    return clientFor(credentials).checkCredentials(operation, credentials);
}

NotaryResult<UploadReceipt> NotaryClientChoice::upload(Operation &operation, const QString &file,
    const QString &primaryBundleID, const NotaryCredentials &credentials)
{
    return clientFor(credentials).upload(operation, file, primaryBundleID, credentials);
}

NotaryResult<SubmissionStatus> NotaryClientChoice::status(
    Operation &operation, const QString &submissionID, const NotaryCredentials &credentials)
{
    return clientFor(credentials).status(operation, submissionID, credentials);
}

NotaryResult<std::optional<QByteArray>> NotaryClientChoice::notaryLog(Operation &operation,
    const SubmissionStatus &status, const QString &submissionID, const NotaryCredentials &credentials)
{
    return clientFor(credentials).notaryLog(operation, status, submissionID, credentials);
}

NotaryResult<HistoryPage> NotaryClientChoice::history(
    Operation &operation, qint64 page, const NotaryCredentials &credentials, HistoryFormat format)
{
    return clientFor(credentials).history(operation, page, credentials, format);
}

std::optional<ProvidersUnavailable> NotaryClientChoice::providersUnavailable() const
{
    // Asked on each call, so a changed setting counts at once. An empty function would throw here.
    return (m_usesApiKey() ? m_api : m_altool)->providersUnavailable();
}

NotaryResult<QList<Provider>> NotaryClientChoice::providers(
    Operation &operation, const NotaryCredentials &credentials)
{
    return clientFor(credentials).providers(operation, credentials);
}
