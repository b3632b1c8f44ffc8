/*
 * Builds the signed web token that authorises a request. make loads and checks the key, encodes
 * header and claims, signs that text and appends the signature; a step that fails ends it with
 * that step's message. OpenSSL hands out the signature in DER form while an ES256 token needs two
 * fixed-width numbers, so rawSignature sits between derSignature and the final text.
 */
#include "notary/NotaryToken.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace NotaryToken {

namespace {

constexpr int coordinateSize = rawSignatureSize / 2;
const QByteArray expectedCurve("prime256v1");

template <typename T, void (*Free)(T *)> struct Freer {
    void operator()(T *object) const { Free(object); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using DigestPointer = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using SignaturePointer = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>>;
// BIO_free returns an int, so it does not fit Freer's void function parameter and needs this
// wrapper.
void freeBio(BIO *bio)
{
    BIO_free(bio);
}
using BioPointer = std::unique_ptr<BIO, Freer<BIO, freeBio>>;

Result<KeyPointer> p256Key(const QByteArray &pem)
{
    BioPointer bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    KeyPointer key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return Result<KeyPointer>::failure(QStringLiteral("The API key is not a private key in PEM form."));
    char curve[32] = {};
    size_t length = 0;
    // The curve is compared by OpenSSL's name for P-256, so an RSA key, or an EC key on secp384r1,
    // is turned away before anything is signed. length does not count the terminating null.
    if (!EVP_PKEY_is_a(key.get(), "EC")
        || !EVP_PKEY_get_utf8_string_param(key.get(), "group", curve, sizeof curve, &length)
        || QByteArray(curve, qsizetype(length)) != expectedCurve)
        return Result<KeyPointer>::failure(QStringLiteral("The API key is not a P-256 (ES256) key."));
    return Result<KeyPointer>(std::move(key));
}

Result<QByteArray> derSignature(EVP_PKEY *key, const QByteArray &data)
{
    DigestPointer context(EVP_MD_CTX_new());
    size_t length = 0;
    // The first EVP_DigestSign has no output buffer and only reports the largest size a signature
    // can take, 72 bytes for P-256.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1
        || EVP_DigestSign(context.get(), nullptr, &length,
               reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
            != 1)
        return Result<QByteArray>::failure(QStringLiteral("The token could not be signed."));
    QByteArray der(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(der.data()), &length,
            reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
        != 1)
        return Result<QByteArray>::failure(QStringLiteral("The token could not be signed."));
    // A DER signature is often shorter than that maximum, say 70 of 72 bytes; the unused tail has
    // to go, since rawSignature refuses trailing bytes.
    der.truncate(qsizetype(length));
    return der;
}

QByteArray compactJson(const QJsonObject &object)
{
    return base64Url(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

Result<QByteArray> rawSignature(const QByteArray &der)
{
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    SignaturePointer signature(d2i_ECDSA_SIG(nullptr, &cursor, long(der.size())));
    // d2i_ECDSA_SIG moves cursor past what it read, so a cursor short of the end means trailing
    // bytes.
    if (!signature || cursor != reinterpret_cast<const unsigned char *>(der.constData()) + der.size())
        return Result<QByteArray>::failure(QStringLiteral("The signature is not an ECDSA signature."));
    const BIGNUM *r = nullptr;
    const BIGNUM *s = nullptr;
    // r and s stay owned by signature: they must not be freed here or used after it is gone.
    ECDSA_SIG_get0(signature.get(), &r, &s);
    QByteArray raw(rawSignatureSize, '\0');
    auto *out = reinterpret_cast<unsigned char *>(raw.data());
    // DER numbers vary in length, but each half here has a fixed width. BN_bn2binpad pads on the
    // left, so a 31-byte r gets one leading zero in a 32-byte half, and it returns -1 for a number
    // that does not fit.
    if (BN_bn2binpad(r, out, coordinateSize) != coordinateSize
        || BN_bn2binpad(s, out + coordinateSize, coordinateSize) != coordinateSize)
        return Result<QByteArray>::failure(QStringLiteral("The signature is not a P-256 signature."));
    return raw;
}

Result<QByteArray> make(const Signer &signer, qint64 issuedAt)
{
    Result<KeyPointer> key = p256Key(signer.privateKeyPem);
    if (!key)
        return Result<QByteArray>::failure(key.error());
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("ES256")},
        {QStringLiteral("kid"), signer.keyID}, {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QJsonObject claims{{QStringLiteral("iss"), signer.issuerID}, {QStringLiteral("iat"), issuedAt},
        {QStringLiteral("exp"), issuedAt + qint64(lifetime.count())},
        {QStringLiteral("aud"), QLatin1String(audience)}};
    // The signature covers exactly these bytes, so the same string is reused in the token instead
    // of being encoded again.
    const QByteArray signingInput = compactJson(header) + '.' + compactJson(claims);
    const Result<QByteArray> der = derSignature(key->get(), signingInput);
    if (!der)
        return der;
    const Result<QByteArray> raw = rawSignature(*der);
    if (!raw)
        return raw;
    return signingInput + '.' + base64Url(*raw);
}

} // namespace NotaryToken
