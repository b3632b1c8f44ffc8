#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The developerLogUrl of a REST submission: an S3-style presigned address of the log,
//   BASE/s3/notary-logs/UUID.json?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=DATE
//       &X-Amz-Expires=SECONDS&X-Amz-Signature=HEX
// signed with the service's own secret (STATE/presign-secret, made once, so addresses survive a
// restart of the service). It expires, and cannot be altered to reach another log.
class PresignedLogUrl final {
public:
    explicit PresignedLogUrl(const QString &stateFolder);

    QString make(
        const QString &baseUrl, const QString &uuid, qint64 lifetimeSeconds, const QDateTime &now) const;

    enum class Check { Valid, Expired, BadSignature };
    // The query items of a request for the log of uuid.
    Check check(const QString &uuid, const QString &date, const QString &expires, const QString &signature,
        const QDateTime &now) const;

    static constexpr char path[] = "/s3/notary-logs/";

private:
    QByteArray signatureOf(const QString &uuid, const QString &date, const QString &expires) const;

    QByteArray m_secret;
};
