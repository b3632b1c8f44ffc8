/*
 * Builds the headers that authorise one S3 upload. putObjectHeaders describes the PUT as a
 * Request; authorization turns that into a canonical text, hashes it into the string to sign and
 * signs this with a key derived from the secret. The same date, region and headers must go into
 * each stage, because the service repeats the computation and compares the results. Nothing is
 * kept between calls.
 */
#include "notary/S3Signature.h"

#include <QCryptographicHash>

#include <algorithm>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace S3Signature {

namespace {

constexpr qsizetype dateLength = 8; // YYYYMMDD
const QByteArray terminator("aws4_request");
const QByteArray keyPrefix("AWS4");

// Returns the raw digest bytes, not hex, because signingKey uses each result as the key of the
// next step.
QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
        reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()), digest,
        &length);
    return QByteArray(reinterpret_cast<const char *>(digest), qsizetype(length));
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// AWS's URI encoding: all but the unreserved characters, with upper-case hex digits.
QByteArray uriEncode(const QByteArray &decoded)
{
    return decoded.toPercentEncoding();
}

// Splits before decoding, so an encoded slash stays inside its segment: "/a%2fb%20c" becomes
// "/a%2Fb%20c". Decoding first keeps an escape that is already there from being encoded twice. An
// empty path becomes "/".
QByteArray canonicalPath(const QByteArray &path)
{
    QList<QByteArray> segments = path.split('/');
    for (QByteArray &segment : segments)
        segment = uriEncode(QByteArray::fromPercentEncoding(segment));
    const QByteArray joined = segments.join('/');
    return joined.isEmpty() ? QByteArrayLiteral("/") : joined;
}

// An item without "=" gets an empty value and only the first "=" separates, so "b=1=2&a" becomes
// "a=&b=1%3D2".
QByteArray canonicalQuery(const QByteArray &query)
{
    if (query.isEmpty())
        return {};
    QList<Header> items;
    for (const QByteArray &item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        items.append({uriEncode(
                          QByteArray::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals))),
            equals < 0 ? QByteArray() : uriEncode(QByteArray::fromPercentEncoding(item.mid(equals + 1)))});
    }
    // Sorts the encoded text by name and then by value, so repeated names have one fixed order
    // too.
    std::sort(items.begin(), items.end());
    QList<QByteArray> joined;
    for (const Header &item : items)
        joined.append(item.first + '=' + item.second);
    return joined.join('&');
}

// Lower-case names, values with their runs of spaces folded, sorted by name.
QList<Header> canonicalHeaders(const QList<Header> &headers)
{
    QList<Header> canonical;
    for (const Header &header : headers)
        canonical.append({header.first.toLower(), header.second.simplified()});
    std::sort(canonical.begin(), canonical.end());
    return canonical;
}

// Expects the sorted list from canonicalHeaders: the names must stand in the order of the header
// lines in the canonical request.
QByteArray signedHeaderNames(const QList<Header> &canonical)
{
    QList<QByteArray> names;
    for (const Header &header : canonical)
        names.append(header.first);
    return names.join(';');
}

} // namespace

QByteArray amzDate(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QByteArray scope(const QByteArray &amzDate, const QByteArray &region)
{
    return amzDate.left(dateLength) + '/' + region + '/' + service + '/' + terminator;
}

QByteArray canonicalRequest(const Request &request)
{
    const QList<Header> headers = canonicalHeaders(request.headers);
    QByteArray text =
        request.method + '\n' + canonicalPath(request.path) + '\n' + canonicalQuery(request.query) + '\n';
    for (const Header &header : headers)
        text += header.first + ':' + header.second + '\n';
    // The last header line has ended with a newline already, so this one makes the blank line that
    // closes the header block.
    return text + '\n' + signedHeaderNames(headers) + '\n' + request.payloadHash;
}

QByteArray stringToSign(const Request &request, const QByteArray &amzDate, const QByteArray &region)
{
    return QByteArray(algorithm) + '\n' + amzDate + '\n' + scope(amzDate, region) + '\n'
        + sha256Hex(canonicalRequest(request));
}

// date is the bare YYYYMMDD. Each HMAC keys the next, in the order date, region, service,
// terminator, so the key fits only that day, region and service.
QByteArray signingKey(const QByteArray &secretAccessKey, const QByteArray &date, const QByteArray &region)
{
    const QByteArray dateKey = hmacSha256(keyPrefix + secretAccessKey, date);
    return hmacSha256(hmacSha256(hmacSha256(dateKey, region), service), terminator);
}

QByteArray authorization(const Request &request, const Credentials &credentials, const QByteArray &amzDate,
    const QByteArray &region)
{
    const QByteArray key = signingKey(credentials.secretAccessKey, amzDate.left(dateLength), region);
    const QByteArray signature = hmacSha256(key, stringToSign(request, amzDate, region)).toHex();
    return QByteArray(algorithm) + " Credential=" + credentials.accessKeyID + '/' + scope(amzDate, region)
        + ",SignedHeaders=" + signedHeaderNames(canonicalHeaders(request.headers))
        + ",Signature=" + signature;
}

QByteArray hostOf(const QUrl &url)
{
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port() < 0 || url.port() == defaultPort)
        return host;
    return host + ':' + QByteArray::number(url.port());
}

QList<Header> putObjectHeaders(
    const QUrl &url, const Credentials &credentials, const QByteArray &payloadHash, const QDateTime &now)
{
    // Made once, so that the x-amz-date header and the signed timestamp are the same text.
    const QByteArray date = amzDate(now);
    Request request{"PUT", url.path(QUrl::FullyEncoded).toLatin1(), url.query(QUrl::FullyEncoded).toLatin1(),
        {{"host", hostOf(url)}, {"x-amz-content-sha256", payloadHash}, {"x-amz-date", date}}, payloadHash};
    if (!credentials.sessionToken.isEmpty())
        request.headers.append({"x-amz-security-token", credentials.sessionToken});
    QList<Header> headers = request.headers;
    // Goes into the copy only, since a signature cannot cover the header that carries it. The
    // session token was added earlier and is therefore signed.
    headers.append({"authorization", authorization(request, credentials, date, notaryRegion)});
    return headers;
}

} // namespace S3Signature
