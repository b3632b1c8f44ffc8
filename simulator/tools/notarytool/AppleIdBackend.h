#pragma once

#include "NotaryBackend.h"
#include "NotaryClient.h"

// The service reached with an Apple ID, its team and app-specific password, over the same routes
// altool uses. The team is named by its Team ID, as notarytool takes it.
class AppleIdBackend final : public NotaryBackend {
public:
    AppleIdBackend(QString appleID, QString password, QString teamID);

    BackendResult<QString> submit(const QString &file) override;
    BackendResult<SubmissionInfo> info(const QString &id) override;
    BackendResult<QByteArray> log(const QString &id) override;
    BackendResult<QList<SubmissionInfo>> history() override;

private:
    // The credentials with the team's provider short name, once the account lists the team.
    BackendResult<NotaryCredentials> signedIn();

    QString m_appleID;
    QString m_password;
    QString m_teamID;
    NotaryClient m_client;
};
