/*
 * Decides whether a PUT carries a valid SigV4 signature for its submission's grant, and returns
 * either nothing or the S3 error to send. The Authorization header is split into its fields first;
 * then the date, access key, scope, clock skew, session token and signed headers are checked, and
 * only then is the signature recomputed and compared. The first failed check gives the answer, so
 * the order decides which error a request with several faults gets. There is no shared state: the
 * time is passed in, and the body is not looked at.
 */
#include "UploadSignatureCheck.h"

#include "SigV4.h"

#include <QRegularExpression>

namespace {

const int httpBadRequest = 400;
const int httpForbidden = 403;
const QList<QByteArray> requiredSignedHeaders{
    "host", "x-amz-content-sha256", "x-amz-date", "x-amz-security-token"};

// The fields of "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=...".
struct Authorization {
    QByteArray accessKey;
    QByteArray scope; // DATE/REGION/SERVICE/aws4_request
    QList<QByteArray> signedHeaders;
    QByteArray signature;
};

// Takes the fields in any order, with or without a space after the comma, and ignores unknown
// ones.
std::optional<Authorization> parseAuthorization(const QByteArray &value)
{
    const QByteArray prefix = QByteArray(SigV4::algorithm) + ' ';
    if (!value.startsWith(prefix))
        return std::nullopt;
    Authorization parsed;
    for (const QByteArray &item : value.mid(prefix.size()).split(',')) {
        const QByteArray field = item.trimmed();
        if (field.startsWith("Credential=")) {
            // sizeof counts the terminating null, hence the minus one: "Credential=" has 11
            // characters and a sizeof of 12, so the value starts at index 11.
            const QByteArray credential = field.mid(int(sizeof "Credential=") - 1);
            const qsizetype slash = credential.indexOf('/');
            // Refuses a credential with no slash (-1) as well as one with an empty key before it
            // (0). Otherwise "K/DATE/REGION/SERVICE/aws4_request" gives the key "K" and the rest
            // as scope.
            if (slash <= 0)
                return std::nullopt;
            parsed.accessKey = credential.left(slash);
            parsed.scope = credential.mid(slash + 1);
        } else if (field.startsWith("SignedHeaders=")) {
            parsed.signedHeaders = field.mid(int(sizeof "SignedHeaders=") - 1).split(';');
        } else if (field.startsWith("Signature=")) {
            parsed.signature = field.mid(int(sizeof "Signature=") - 1);
        }
    }
    // The scope is left to checkScope. An empty "SignedHeaders=" passes here, because splitting it
    // gives one empty name, and checkSignedHeaders then refuses it for the missing required ones.
    if (parsed.accessKey.isEmpty() || parsed.signedHeaders.isEmpty() || parsed.signature.isEmpty())
        return std::nullopt;
    return parsed;
}

S3Error malformedAuthorization(const QString &why)
{
    return {httpBadRequest, QStringLiteral("AuthorizationHeaderMalformed"),
        QStringLiteral("The authorization header is malformed; %1").arg(why)};
}

// Each part of the scope gets its own message, so a client can tell a wrong region from a wrong
// date.
std::optional<S3Error> checkScope(const Authorization &authorization, const QByteArray &amzDate)
{
    const QList<QByteArray> parts = authorization.scope.split('/');
    if (parts.size() != 4 || parts.at(3) != SigV4::terminator)
        return malformedAuthorization(QStringLiteral(
            "the Credential is mal-formed; expecting \"<YOUR-AKID>/YYYYMMDD/REGION/SERVICE/aws4_request\"."));
    // The first eight characters of x-amz-date are its YYYYMMDD, which must be the scope's day
    // too.
    if (parts.at(0) != amzDate.left(8))
        return malformedAuthorization(
            QStringLiteral("Invalid credential date. Date is not the same as X-Amz-Date."));
    if (parts.at(1) != SigV4::region)
        return malformedAuthorization(
            QStringLiteral("the region '%1' is wrong; expecting '%2'")
                .arg(QString::fromLatin1(parts.at(1)), QLatin1String(SigV4::region)));
    if (parts.at(2) != SigV4::service)
        return malformedAuthorization(
            QStringLiteral("incorrect service \"%1\". This endpoint belongs to \"s3\".")
                .arg(QString::fromLatin1(parts.at(2))));
    return std::nullopt;
}

std::optional<S3Error> checkSignedHeaders(const Authorization &authorization, const SignedPut &put)
{
    // A required header must be both sent and signed; if it were only sent, its value could differ
    // from what the client signed. Names are compared as bytes, so one listed in upper case counts
    // as unsigned.
    for (const QByteArray &name : requiredSignedHeaders) {
        if (!put.headers.contains(name)) {
            return S3Error{httpBadRequest, QStringLiteral("InvalidRequest"),
                QStringLiteral("Missing required header for this request: %1")
                    .arg(QString::fromLatin1(name))};
        }
        if (!authorization.signedHeaders.contains(name)) {
            return S3Error{httpForbidden, QStringLiteral("AccessDenied"),
                QStringLiteral("There were headers present in the request which were not signed: %1")
                    .arg(QString::fromLatin1(name))};
        }
    }
    // Covers names the client signed beyond the required ones. Without this, a header that was
    // never sent would enter the recomputed signature with an empty value.
    for (const QByteArray &name : authorization.signedHeaders) {
        if (!put.headers.contains(name))
            return malformedAuthorization(
                QStringLiteral("a signed header is missing: %1").arg(QString::fromLatin1(name)));
    }
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    // Only lower case is taken, because the upload handler later compares this header as text with
    // the lower-case hash of the body.
    if (!sha256.match(QString::fromLatin1(put.headers.value("x-amz-content-sha256"))).hasMatch())
        return S3Error{httpBadRequest, QStringLiteral("InvalidArgument"),
            QStringLiteral("x-amz-content-sha256 must be the SHA-256 of the file in lower-case hex: "
                           "notary uploads are signed with their payload.")};
    return std::nullopt;
}

} // namespace

std::optional<S3Error> checkUploadSignature(
    const SignedPut &put, const UploadGrant &grant, const QDateTime &now)
{
    // An absent header reads as empty, which does not start with the algorithm's name, so a
    // request without credentials ends here too.
    const std::optional<Authorization> authorization = parseAuthorization(put.headers.value("authorization"));
    if (!authorization)
        return S3Error{httpForbidden, QStringLiteral("AccessDenied"),
            QStringLiteral("An AWS4-HMAC-SHA256 Authorization header is required.")};
    const QByteArray amzDate = put.headers.value("x-amz-date");
    const QDateTime signedAt = SigV4::parseAmzDate(amzDate);
    if (!signedAt.isValid())
        return S3Error{httpForbidden, QStringLiteral("AccessDenied"),
            QStringLiteral("AWS authentication requires a valid Date or x-amz-date header")};
    if (authorization->accessKey != grant.accessKeyId.toLatin1())
        return S3Error{httpForbidden, QStringLiteral("InvalidAccessKeyId"),
            QStringLiteral("The AWS Access Key Id you provided does not exist in our records.")};
    if (const std::optional<S3Error> error = checkScope(*authorization, amzDate))
        return error;
    // The skew counts in both directions: a request signed 900 seconds before or after now passes,
    // one of 901 seconds does not.
    if (qAbs(signedAt.secsTo(now)) > UploadSignatureRules::allowedSkewSeconds)
        return S3Error{httpForbidden, QStringLiteral("RequestTimeTooSkewed"),
            QStringLiteral("The difference between the request time and the current time is too large.")};
    if (put.headers.value("x-amz-security-token") != grant.sessionToken.toLatin1())
        return S3Error{httpBadRequest, QStringLiteral("InvalidToken"),
            QStringLiteral("The provided token is malformed or otherwise invalid.")};
    // The grant ends at its expiry instant, so a request at exactly that time is refused.
    if (now >= grant.expires)
        return S3Error{httpBadRequest, QStringLiteral("ExpiredToken"),
            QStringLiteral("The provided token has expired.")};
    if (const std::optional<S3Error> error = checkSignedHeaders(*authorization, put))
        return error;

    // The payload hash is the one the client declared, as the body has not been read yet.
    SigV4::Request request{"PUT", put.path, put.query, {}, put.headers.value("x-amz-content-sha256")};
    // Only signed headers go in, so others that a client or proxy adds do not disturb the result.
    for (const QByteArray &name : authorization->signedHeaders)
        request.headers.append({name, put.headers.value(name)});
    // The scope the client named is not passed in, so checkScope has to have matched it already.
    if (SigV4::signature(request, grant.secretAccessKey.toLatin1(), amzDate) != authorization->signature)
        return S3Error{httpForbidden, QStringLiteral("SignatureDoesNotMatch"),
            QStringLiteral("The request signature we calculated does not match the signature you provided. "
                           "Check your key and signing method.")};
    return std::nullopt;
}
