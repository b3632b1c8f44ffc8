#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QUrl>

// AWS Signature Version 4 as S3 takes it, for the notary's upload: the submission's temporary
// credentials sign one PutObject whose payload hash is the file's SHA-256 (which the submission
// already carries), so the body is never read for signing.
namespace S3Signature {

inline constexpr char algorithm[] = "AWS4-HMAC-SHA256";
inline constexpr char notaryRegion[] = "us-west-2";
inline constexpr char service[] = "s3";

struct Credentials {
    QByteArray accessKeyID;
    QByteArray secretAccessKey;
    QByteArray sessionToken; // empty: long-term credentials, no x-amz-security-token
};

using Header = QPair<QByteArray, QByteArray>;

// What a signature covers.
struct Request {
    QByteArray method;
    QByteArray path; // as sent; each segment is decoded and encoded again the way AWS encodes
    QByteArray query; // as sent, without "?"; may be empty
    QList<Header> headers; // every signed header, host included; names in any case
    QByteArray payloadHash; // hex SHA-256 of the body, as x-amz-content-sha256 says
};

// 20130524T000000Z
QByteArray amzDate(const QDateTime &time);
// DATE/REGION/s3/aws4_request
QByteArray scope(const QByteArray &amzDate, const QByteArray &region);

QByteArray canonicalRequest(const Request &request);
QByteArray stringToSign(const Request &request, const QByteArray &amzDate, const QByteArray &region);
QByteArray signingKey(const QByteArray &secretAccessKey, const QByteArray &date, const QByteArray &region);
// "AWS4-HMAC-SHA256 Credential=KEY/SCOPE,SignedHeaders=a;b,Signature=HEX"
QByteArray authorization(const Request &request, const Credentials &credentials, const QByteArray &amzDate,
    const QByteArray &region);

// The Host header of a request to url: the host, and the port unless it is the scheme's own.
QByteArray hostOf(const QUrl &url);

// Every header a PutObject to url needs besides Content-Length: host, x-amz-content-sha256,
// x-amz-date, x-amz-security-token (signed) and Authorization, in the notary's region.
QList<Header> putObjectHeaders(
    const QUrl &url, const Credentials &credentials, const QByteArray &payloadHash, const QDateTime &now);

} // namespace S3Signature
