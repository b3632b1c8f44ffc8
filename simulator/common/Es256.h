#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

// ES256 (ECDSA over P-256 with SHA-256) as JSON Web Tokens use it, over OpenSSL: App Store
// Connect API keys are P-256 private keys in PKCS#8 PEM (.p8 files), and a token's signature is
// the raw 64 bytes r||s, not OpenSSL's DER.
namespace Es256 {

// A fresh key pair: the private key as PKCS#8 PEM and its public half as SubjectPublicKeyInfo PEM.
struct KeyPair {
    QByteArray privatePem;
    QByteArray publicPem;
};
Result<KeyPair> generate();

// The raw r||s signature of data with a PKCS#8 PEM private key.
Result<QByteArray> sign(const QByteArray &privatePem, const QByteArray &data);

// Whether rawSignature (exactly 64 bytes) is a valid signature of data under the public key
// (SubjectPublicKeyInfo PEM of a P-256 key). False for anything else, never an error.
bool verify(const QByteArray &publicPem, const QByteArray &data, const QByteArray &rawSignature);

// The signature length tokens carry: r and s, 32 bytes each, big-endian, left-padded.
inline constexpr int rawSignatureSize = 64;

} // namespace Es256
