#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// AWS Signature Version 4 for S3, as the notary service's upload credentials are used: the
// canonical request, the string to sign, the signing key and the signature.
namespace SigV4 {

inline constexpr char algorithm[] = "AWS4-HMAC-SHA256";
inline constexpr char region[] = "us-west-2";
inline constexpr char service[] = "s3";
inline constexpr char terminator[] = "aws4_request";

// The parts of one request that its signature covers.
struct Request {
    QByteArray method; // "PUT"
    QByteArray path; // as sent, percent-encoded
    QByteArray query; // as sent, without "?", may be empty
    // The signed headers: lower-case names, values as sent (canonicalRequest trims them).
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray payloadHash; // x-amz-content-sha256
};

// 20261219T014810Z
QByteArray amzDate(const QDateTime &time);
// An x-amz-date value, or an invalid date.
QDateTime parseAmzDate(const QByteArray &text);

// S3's canonical URI: every path segment decoded and encoded again (unreserved characters
// kept, slashes kept), so a client's encoding choices do not change what is signed.
QByteArray canonicalUri(const QByteArray &path);
QByteArray canonicalQuery(const QByteArray &query);
// "host;x-amz-content-sha256;...": the header names, sorted.
QByteArray signedHeaderList(const Request &request);
QByteArray canonicalRequest(const Request &request);

// DATE/us-west-2/s3/aws4_request for the date of amzDate.
QByteArray scope(const QByteArray &amzDate);
// The hex signature of the request with a secret key at amzDate (which must be the request's
// x-amz-date).
QByteArray signature(const Request &request, const QByteArray &secretKey, const QByteArray &amzDate);
// "AWS4-HMAC-SHA256 Credential=KEY/SCOPE, SignedHeaders=..., Signature=..."
QByteArray authorization(const Request &request, const QByteArray &accessKey, const QByteArray &secretKey,
    const QByteArray &amzDate);

QByteArray sha256Hex(const QByteArray &bytes);

} // namespace SigV4
