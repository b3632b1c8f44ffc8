/*
 * Takes an Authorization header through a chain of checks that ends with either the matching key
 * or the reason for refusal. The token is split, its header names a key, the claims are compared
 * with that key and the clock, and the signature is verified last against the public key file.
 * Each check returns at the first problem, so a token with several faults reports only the
 * earliest one.
 */
#include "ApiAuthorization.h"

#include "ApiToken.h"
#include "Es256.h"
#include "TestApiKey.h"

#include <QFile>
#include <QJsonValue>

#include <optional>

namespace {

const QByteArray bearerPrefix("Bearer ");

using Refusal = std::variant<ApiKey, QString>;

const ApiKey *findKey(const Scenario &scenario, const QString &keyID)
{
    for (const ApiKey &key : scenario.apiKeys) {
        if (key.keyID == keyID)
            return &key;
    }
    return nullptr;
}

// A whole number of seconds: JSON numbers with a fraction are not NumericDate here.
std::optional<qint64> seconds(const QJsonValue &value)
{
    // For 12.5 toInteger() falls back to 0, the comparison fails and the value is refused; 12.0
    // passes as 12.
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()))
        return std::nullopt;
    return value.toInteger();
}

// An empty string means no problem was found, here and in checkClaims().
QString checkHeader(const QJsonObject &header)
{
    if (header.value(QStringLiteral("alg")).toString() != QLatin1String("ES256"))
        return QStringLiteral("the token's alg is not ES256");
    if (header.value(QStringLiteral("typ")).toString() != QLatin1String("JWT"))
        return QStringLiteral("the token's typ is not JWT");
    if (!header.value(QStringLiteral("kid")).isString())
        return QStringLiteral("the token has no kid");
    return {};
}

QString checkClaims(const QJsonObject &claims, const ApiKey &key, qint64 now, std::optional<double> maxAge)
{
    if (claims.value(QStringLiteral("iss")).toString() != key.issuerID)
        return QStringLiteral("the token's iss is not the issuer of key %1").arg(key.keyID);
    if (claims.value(QStringLiteral("aud")).toString() != QLatin1String(ApiToken::audience))
        return QStringLiteral("the token's aud is not appstoreconnect-v1");
    const std::optional<qint64> issuedAt = seconds(claims.value(QStringLiteral("iat")));
    const std::optional<qint64> expires = seconds(claims.value(QStringLiteral("exp")));
    if (!issuedAt || !expires)
        return QStringLiteral("the token's iat or exp is not a number of seconds");
    // The limit itself is allowed: iat 1000 with exp 2200 passes, exp 2201 does not.
    if (*expires - *issuedAt > ApiTokenRules::maximumLifetimeSeconds)
        return QStringLiteral("the token lives longer than 1200 s");
    // A token is already expired in the second that exp names.
    if (*expires <= now)
        return QStringLiteral("the token has expired");
    // The distance counts both ways to allow for clocks that differ: at 1000, an iat of 940 or
    // 1060 passes and 1061 is refused.
    if (qAbs(now - *issuedAt) > ApiTokenRules::issuedAtToleranceSeconds)
        return QStringLiteral("the token's iat is more than 60 s from now");
    // This can only tighten the rule above: a limit of 30 refuses a token issued 40 s ago, while a
    // limit of 60 or more changes nothing. An iat in the future gives a negative age.
    if (maxAge && double(now - *issuedAt) > *maxAge)
        return QStringLiteral("the token is older than %1 s").arg(*maxAge);
    return {};
}

} // namespace

std::variant<ApiKey, QString> authorizeBearer(const QByteArray &authorization, const Scenario &scenario,
    const QString &keysFolder, const QDateTime &now)
{
    if (!authorization.startsWith(bearerPrefix))
        return QStringLiteral("no bearer token");
    // The prefix is matched exactly, with its capital and single space, and what follows it is the
    // token.
    const Result<ApiToken::Parts> parts = ApiToken::split(authorization.mid(bearerPrefix.size()));
    if (!parts)
        return parts.error();
    if (const QString problem = checkHeader(parts->header); !problem.isEmpty())
        return problem;
    const QString keyID = parts->header.value(QStringLiteral("kid")).toString();
    const ApiKey *key = findKey(scenario, keyID);
    if (!key)
        return QStringLiteral("no API key %1").arg(keyID);
    if (key->revoked)
        return QStringLiteral("API key %1 is revoked").arg(keyID);
    // Claims are judged before the signature, so a refusal here says nothing about whether the
    // token was genuinely signed. No key is returned until verify() has succeeded.
    if (const QString problem =
            checkClaims(parts->claims, *key, now.toSecsSinceEpoch(), scenario.tokenMaxAgeSeconds);
        !problem.isEmpty())
        return problem;
    // ES256 tokens carry the two raw 32-byte numbers. A DER-encoded signature, usually around 70
    // bytes, is turned away here.
    if (parts->signature.size() != Es256::rawSignatureSize)
        return QStringLiteral("the signature is %1 bytes, not 64").arg(parts->signature.size());
    QFile publicKey(TestApiKey::publicKeyPath(keysFolder, keyID));
    if (!publicKey.open(QIODevice::ReadOnly))
        return QStringLiteral("the public half of key %1 is missing: %2").arg(keyID, publicKey.fileName());
    if (!Es256::verify(publicKey.readAll(), parts->signingInput, parts->signature))
        return QStringLiteral("the signature does not verify with key %1").arg(keyID);
    return *key;
}
