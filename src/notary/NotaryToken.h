#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <chrono>

// The bearer token of App Store Connect's API: a JSON Web Token signed with ES256 by the team's
// API key (a P-256 private key, PKCS#8 PEM as the .p8 file holds it).
//   header {"alg": "ES256", "kid": KEY_ID, "typ": "JWT"}
//   claims {"iss": ISSUER_ID, "iat": NOW, "exp": NOW + lifetime, "aud": "appstoreconnect-v1"}
// Each part is base64url without padding; the signature is the raw 64 bytes r||s (OpenSSL signs
// in DER, which the service refuses). A token is made for each request, so a wait longer than a
// token's life never ends in a refusal.
namespace NotaryToken {

inline constexpr char audience[] = "appstoreconnect-v1";
// The service refuses tokens that live longer than 20 minutes; a fresh one per request needs far
// less, and a short life leaves room for a clock that is a little off.
inline constexpr std::chrono::seconds lifetime{15 * 60};
// r and s, 32 bytes each.
inline constexpr int rawSignatureSize = 64;

struct Signer {
    QString keyID;
    QString issuerID;
    QByteArray privateKeyPem;
};

// The token for a request made at issuedAt (seconds since the epoch), or why none could be made
// (a key that is not a P-256 private key, say; the text never quotes the key).
Result<QByteArray> make(const Signer &signer, qint64 issuedAt);

// An ECDSA-Sig-Value in DER as the 64 bytes r||s, each big-endian and left-padded; an error for
// anything else (trailing bytes, a number longer than 32 bytes).
Result<QByteArray> rawSignature(const QByteArray &der);

QByteArray base64Url(const QByteArray &bytes);

} // namespace NotaryToken
