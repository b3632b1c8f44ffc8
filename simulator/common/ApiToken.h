#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// App Store Connect API tokens: JSON Web Tokens signed with ES256 by a team's API key.
//   header {"alg": "ES256", "kid": KEY_ID, "typ": "JWT"}
//   claims {"iss": ISSUER_ID, "iat": NOW, "exp": NOW + LIFETIME, "aud": "appstoreconnect-v1"}
// Each part is base64url without padding; the signature is the raw 64 bytes r||s.
namespace ApiToken {

inline constexpr char audience[] = "appstoreconnect-v1";

// A token of the usual shape, issued at issuedAt (seconds since the epoch).
Result<QByteArray> make(const QByteArray &privatePem, const QString &keyID, const QString &issuerID,
    qint64 issuedAt, qint64 lifetimeSeconds);
// A token of any header and claims: tests make malformed ones with it.
Result<QByteArray> make(const QJsonObject &header, const QJsonObject &claims, const QByteArray &privatePem);

// A token taken apart, nothing checked but its form.
struct Parts {
    QJsonObject header;
    QJsonObject claims;
    QByteArray signingInput; // "HEADER.CLAIMS" as sent
    QByteArray signature; // decoded
};
// Three base64url parts (no padding, no other alphabet), the first two JSON objects.
Result<Parts> split(const QByteArray &token);

QByteArray toBase64Url(const QByteArray &bytes);

} // namespace ApiToken
