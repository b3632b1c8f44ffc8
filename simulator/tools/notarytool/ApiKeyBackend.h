#pragma once

#include "NotaryBackend.h"

#include <QJsonObject>

// The service reached with an App Store Connect API key, over the Notary REST API as notarytool
// uses it: a fresh token for each request, the file sent to the upload bucket with the
// submission's own S3 credentials.
class ApiKeyBackend final : public NotaryBackend {
public:
    ApiKeyBackend(QByteArray privatePem, QString keyID, QString issuer);

    BackendResult<QString> submit(const QString &file) override;
    BackendResult<SubmissionInfo> info(const QString &id) override;
    BackendResult<QByteArray> log(const QString &id) override;
    BackendResult<QList<SubmissionInfo>> history() override;

private:
    struct Answer {
        int status = 0; // 0: no connection
        QByteArray body;
    };
    Answer request(const QByteArray &method, const QString &path, const QByteArray &body = {}) const;
    BackendResult<QJsonObject> document(
        const QByteArray &method, const QString &path, const QByteArray &body = {}) const;
    BackendResult<bool> upload(
        const QJsonObject &attributes, const QByteArray &bytes, const QByteArray &sha256) const;

    QByteArray m_privatePem;
    QString m_keyID;
    QString m_issuer;
    int m_port = 0;
};
