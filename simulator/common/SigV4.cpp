/*
 * Builds AWS Signature Version 4 values from a request, a secret key and a timestamp, using free
 * functions that share no state. authorization() formats the header and calls signature(), which
 * hashes the output of canonicalRequest() and signs it with a key derived from the secret. The
 * same timestamp feeds the string to sign, the scope and the derived key, so callers must pass one
 * value throughout.
 */
#include "SigV4.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace {

const int dateLength = 8; // YYYYMMDD of an x-amz-date

QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
    // Qt takes the message first and the key second, the reverse of this helper's parameters.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// AWS's URI encoding: everything but the unreserved characters, upper-case hex.
QByteArray awsEncode(const QByteArray &decoded)
{
    return decoded.toPercentEncoding(QByteArray(), QByteArray(), '%');
}

QByteArray canonicalValue(const QByteArray &value)
{
    // Inner runs of whitespace shrink to one space as well: " a   b " becomes "a b".
    return value.simplified();
}

} // namespace

namespace SigV4 {

QByteArray amzDate(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QDateTime parseAmzDate(const QByteArray &text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // The quoted Z is matched as plain text, so the parsed time counts as local; this relabels the
    // same clock digits as UTC without shifting them.
    time.setTimeSpec(Qt::UTC);
    return time;
}

QByteArray canonicalUri(const QByteArray &path)
{
    // Splitting before decoding keeps an encoded slash inside its segment: "/a%2fb" becomes
    // "/a%2Fb", not "/a/b".
    QList<QByteArray> segments = path.split('/');
    for (QByteArray &segment : segments)
        segment = awsEncode(QByteArray::fromPercentEncoding(segment));
    const QByteArray joined = segments.join('/');
    return joined.isEmpty() ? QByteArray("/") : joined;
}

QByteArray canonicalQuery(const QByteArray &query)
{
    // Without this return, splitting an empty query would yield one empty item and the result "=".
    if (query.isEmpty())
        return {};
    QList<QPair<QByteArray, QByteArray>> pairs;
    for (const QByteArray &item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        const QByteArray name = equals < 0 ? item : item.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : item.mid(equals + 1);
        pairs.append({awsEncode(QByteArray::fromPercentEncoding(name)),
            awsEncode(QByteArray::fromPercentEncoding(value))});
    }
    // Sorts the encoded names, then the values: "b=2&a&b=1" becomes "a=&b=1&b=2".
    std::sort(pairs.begin(), pairs.end());
    QList<QByteArray> items;
    for (const auto &[name, value] : pairs)
        items.append(name + '=' + value);
    return items.join('&');
}

QByteArray signedHeaderList(const Request &request)
{
    QList<QByteArray> names;
    for (const auto &header : request.headers)
        names.append(header.first.toLower());
    std::sort(names.begin(), names.end());
    return names.join(';');
}

QByteArray canonicalRequest(const Request &request)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const auto &[name, value] : request.headers)
        headers.append({name.toLower(), canonicalValue(value)});
    std::sort(headers.begin(), headers.end());
    QByteArray canonicalHeaders;
    for (const auto &[name, value] : headers)
        canonicalHeaders += name + ':' + value + '\n';
    // Each header line already ends in a newline, so the extra one leaves a blank line before the
    // signed header list.
    return request.method + '\n' + canonicalUri(request.path) + '\n' + canonicalQuery(request.query) + '\n'
        + canonicalHeaders + '\n' + signedHeaderList(request) + '\n' + request.payloadHash;
}

QByteArray scope(const QByteArray &amzDate)
{
    return amzDate.left(dateLength) + '/' + region + '/' + service + '/' + terminator;
}

QByteArray signature(const Request &request, const QByteArray &secretKey, const QByteArray &amzDate)
{
    const QByteArray stringToSign = QByteArray(algorithm) + '\n' + amzDate + '\n' + scope(amzDate) + '\n'
        + sha256Hex(canonicalRequest(request));
    const QByteArray dateKey = hmac("AWS4" + secretKey, amzDate.left(dateLength));
    // Each raw digest keys the next HMAC, in the order of the scope's parts; only the final
    // signature is hex.
    const QByteArray signingKey = hmac(hmac(hmac(dateKey, region), service), terminator);
    return hmac(signingKey, stringToSign).toHex();
}

QByteArray authorization(const Request &request, const QByteArray &accessKey, const QByteArray &secretKey,
    const QByteArray &amzDate)
{
    return QByteArray(algorithm) + " Credential=" + accessKey + '/' + scope(amzDate) + ", SignedHeaders="
        + signedHeaderList(request) + ", Signature=" + signature(request, secretKey, amzDate);
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace SigV4
