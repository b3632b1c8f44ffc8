#pragma once

#include "job/NotaryClient.h"
#include "tasks/NotarytoolCommands.h"

#include <QString>

// The notary client over Xcode's notarytool, run through /usr/bin/xcrun: each request is one run
// of the operation, read by NotarytoolReplies. notarytool signs in with a keychain profile (saved
// once by storeProfile, the password given on its standard input) or with an API key's .p8 file,
// so no password is ever on its argument list. The team comes from the credentials.
class NotarytoolNotaryClient final : public NotaryClient {
public:
    std::optional<NotaryError> checkCredentials(
        Operation &operation, const NotaryCredentials &credentials) override;
    NotaryResult<UploadReceipt> upload(Operation &operation, const QString &file,
        const QString &primaryBundleID, const NotaryCredentials &credentials) override;
    // A rejection's status carries the code and summary of its notary log.
    NotaryResult<SubmissionStatus> status(
        Operation &operation, const QString &submissionID, const NotaryCredentials &credentials) override;
    NotaryResult<std::optional<QByteArray>> notaryLog(Operation &operation, const SubmissionStatus &status,
        const QString &submissionID, const NotaryCredentials &credentials) override;
    // notarytool lists the newest submissions on one page: there is no page after the first.
    NotaryResult<HistoryPage> history(Operation &operation, qint64 page, const NotaryCredentials &credentials,
        HistoryFormat format) override;
    QString clientName() const override { return NotarytoolCommands::toolName; }
    std::optional<ProvidersUnavailable> providersUnavailable() const override;
    NotaryResult<QList<Provider>> providers(
        Operation &operation, const NotaryCredentials &credentials) override;

    // Saves an Apple ID profile with store-credentials, which checks it with the service first.
    std::optional<NotaryError> storeProfile(Operation &operation, const QString &profile,
        const QString &appleID, const QString &teamID, const QString &password);

    // How notarytool signs in with these credentials, or why it cannot.
    static NotaryResult<NotarytoolSignIn> signInFor(const NotaryCredentials &credentials);
};
