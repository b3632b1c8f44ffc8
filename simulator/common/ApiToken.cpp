/*
 * Makes signed web tokens and takes received ones apart. The first make builds the usual header
 * and claims and hands them to the second, which encodes both as compact JSON, signs the joined
 * text and appends the signature. In the other direction, split decodes the three parts strictly
 * and returns them with the text that was signed. It verifies neither the signature nor the
 * claims, so the caller has to do both.
 */
#include "ApiToken.h"

#include "Es256.h"

#include <QJsonDocument>
#include <QList>

#include <optional>

namespace {

const int tokenPartCount = 3;

bool isBase64UrlText(const QByteArray &text)
{
    for (const char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_';
        if (!alphabet)
            return false;
    }
    return true;
}

std::optional<QByteArray> fromBase64Url(const QByteArray &text)
{
    // Padding and the '+' and '/' of ordinary base64 are refused before decoding. Empty text
    // passes and decodes to no bytes.
    if (!isBase64UrlText(text))
        return std::nullopt;
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(text,
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QJsonObject> objectFromBase64Url(const QByteArray &text)
{
    const std::optional<QByteArray> json = fromBase64Url(text);
    if (!json)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*json);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray encodedJson(const QJsonObject &object)
{
    return ApiToken::toBase64Url(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

namespace ApiToken {

QByteArray toBase64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

Result<QByteArray> make(const QByteArray &privatePem, const QString &keyID, const QString &issuerID,
    qint64 issuedAt, qint64 lifetimeSeconds)
{
    // The expiry is absolute: issued at 1000 with a lifetime of 1200, the token carries exp 2200.
    return make(QJsonObject{{"alg", "ES256"}, {"kid", keyID}, {"typ", "JWT"}},
        QJsonObject{{"iss", issuerID}, {"iat", issuedAt}, {"exp", issuedAt + lifetimeSeconds},
            {"aud", QLatin1String(audience)}},
        privatePem);
}

Result<QByteArray> make(const QJsonObject &header, const QJsonObject &claims, const QByteArray &privatePem)
{
    // The signature covers the encoded text and not the JSON, so exactly these bytes must go into
    // the token.
    const QByteArray signingInput = encodedJson(header) + '.' + encodedJson(claims);
    const Result<QByteArray> signature = Es256::sign(privatePem, signingInput);
    if (!signature)
        return signature;
    return signingInput + '.' + toBase64Url(signature.value());
}

Result<Parts> split(const QByteArray &token)
{
    // Empty pieces are kept by the split, so "a.b" gives two parts and fails here, while "a..b"
    // gives three and fails at its empty claims.
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != tokenPartCount)
        return Result<Parts>::failure(QStringLiteral("a token has three parts"));
    const std::optional<QJsonObject> header = objectFromBase64Url(parts.at(0));
    const std::optional<QJsonObject> claims = objectFromBase64Url(parts.at(1));
    const std::optional<QByteArray> signature = fromBase64Url(parts.at(2));
    if (!header || !claims || !signature)
        return Result<Parts>::failure(QStringLiteral("a token part is not base64url JSON"));
    // The signed text is joined from the parts as received; encoding the objects again could
    // change spacing or key order and spoil the verification.
    return Parts{*header, *claims, parts.at(0) + '.' + parts.at(1), *signature};
}

} // namespace ApiToken
