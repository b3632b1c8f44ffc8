#pragma once

#include "RequestRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// An S3 refusal: the HTTP status and S3's error code and message.
struct S3Error {
    int status = 403;
    QString code;
    QString message;
};

// The parts of a PUT that its SigV4 signature is checked on.
struct SignedPut {
    QByteArray path; // as sent, percent-encoded
    QByteArray query;
    QHash<QByteArray, QByteArray> headers; // lower-case names
};

// Checks an upload's SigV4 signature as S3 checks it, for the submission's grant: the access key,
// the session token (not expired), region us-west-2 and service s3, x-amz-date within 15 minutes
// of now, the signed headers host, x-amz-content-sha256, x-amz-date and x-amz-security-token (at
// least), x-amz-content-sha256 a SHA-256 in hex (the notary's uploads are never UNSIGNED-PAYLOAD),
// and the signature recomputed with the secret key. Nothing of the body: its hash is checked
// against x-amz-content-sha256 as it arrives.
std::optional<S3Error> checkUploadSignature(
    const SignedPut &put, const UploadGrant &grant, const QDateTime &now);

namespace UploadSignatureRules {
inline constexpr qint64 allowedSkewSeconds = 15 * 60;
} // namespace UploadSignatureRules
