/*
 * Makes P-256 key pairs as PEM text, signs bytes with ECDSA over SHA-256 and checks such
 * signatures. Keys pass through in-memory BIOs, and both signing and checking refuse a key that
 * isP256() does not accept. OpenSSL speaks DER here while callers see a fixed-width signature, so
 * sign() ends with rawFromDer() and verify() starts from derFromRaw(). The functions share no
 * state, and OpenSSL objects are held by smart pointers that free them on each return path.
 */
#include "Es256.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

const int coordinateSize = Es256::rawSignatureSize / 2;

// Passing the free function as a template argument keeps the deleter stateless, so each smart
// pointer stays as small as a plain pointer.
template <typename T, void (*Free)(T *)> struct Deleter {
    void operator()(T *pointer) const { Free(pointer); }
};
// BIO_free returns an int, so it does not fit the void signature that Deleter asks for; this
// wrapper drops the result.
void freeBio(BIO *bio)
{
    BIO_free(bio);
}
using Bio = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EcdsaSignature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// The BIO reads straight from the array's memory without copying it, so bytes must outlive the
// returned BIO.
Bio memoryBio(const QByteArray &bytes)
{
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

QByteArray bioContents(BIO *bio)
{
    // The pointer received here belongs to the BIO; building the QByteArray copies the bytes, so
    // the result outlives it.
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, qsizetype(size)) : QByteArray();
}

// Only P-256 keys make ES256 signatures.
bool isP256(EVP_PKEY *key)
{
    // OpenSSL reports this curve as prime256v1, even though generate() asks for it as P-256. A
    // null key yields false, so callers can pass the result of a failed PEM read directly.
    char group[32] = {};
    size_t length = 0;
    return key && EVP_PKEY_is_a(key, "EC")
        && EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &length) == 1
        && QByteArray(group) == "prime256v1";
}

QByteArray rawFromDer(const QByteArray &der)
{
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    const EcdsaSignature signature(d2i_ECDSA_SIG(nullptr, &cursor, long(der.size())));
    if (!signature)
        return {};
    // DER integers vary in length: a leading zero byte is dropped, and one is added when the top
    // bit is set. BN_bn2binpad restores a fixed 32 bytes, so a 31-byte r gets one zero in front
    // and s still starts at byte 32. A number too large for its half makes the call fail and the
    // result empty.
    QByteArray raw(Es256::rawSignatureSize, '\0');
    auto *out = reinterpret_cast<unsigned char *>(raw.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), out, coordinateSize) != coordinateSize
        || BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), out + coordinateSize, coordinateSize)
            != coordinateSize)
        return {};
    return raw;
}

QByteArray derFromRaw(const QByteArray &raw)
{
    // Reads 64 bytes without looking at the size, so the caller must have checked it, as verify()
    // does.
    const auto *in = reinterpret_cast<const unsigned char *>(raw.constData());
    EcdsaSignature signature(ECDSA_SIG_new());
    BIGNUM *r = BN_bin2bn(in, coordinateSize, nullptr);
    BIGNUM *s = BN_bin2bn(in + coordinateSize, coordinateSize, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. On this path they are still
    // ours to free, and BN_free accepts null.
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // With a null output pointer i2d_ECDSA_SIG allocates the buffer itself, which is why it is
    // copied and then released with OPENSSL_free.
    unsigned char *der = nullptr;
    const int length = i2d_ECDSA_SIG(signature.get(), &der);
    if (length <= 0)
        return {};
    const QByteArray bytes(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return bytes;
}

} // namespace

namespace Es256 {

Result<KeyPair> generate()
{
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const Bio privateOut(BIO_new(BIO_s_mem()));
    const Bio publicOut(BIO_new(BIO_s_mem()));
    if (!key || !privateOut || !publicOut
        || PEM_write_bio_PrivateKey(privateOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || PEM_write_bio_PUBKEY(publicOut.get(), key.get()) != 1)
        return Result<KeyPair>::failure(QStringLiteral("OpenSSL could not make a P-256 key"));
    return KeyPair{bioContents(privateOut.get()), bioContents(publicOut.get())};
}

Result<QByteArray> sign(const QByteArray &privatePem, const QByteArray &data)
{
    const Bio in = memoryBio(privatePem);
    const Key key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!isP256(key.get()))
        return Result<QByteArray>::failure(QStringLiteral("the key is not a P-256 private key in PEM"));
    const DigestContext context(EVP_MD_CTX_new());
    // The first EVP_DigestSign call has no output buffer and only reports the largest possible
    // size. The second one signs and sets length to the real size, which is often smaller, so der
    // must be truncated before it is parsed.
    size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), nullptr, &length,
               reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
            != 1)
        return Result<QByteArray>::failure(QStringLiteral("OpenSSL could not sign"));
    QByteArray der(qsizetype(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(der.data()), &length,
            reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
        != 1)
        return Result<QByteArray>::failure(QStringLiteral("OpenSSL could not sign"));
    der.truncate(qsizetype(length));
    const QByteArray raw = rawFromDer(der);
    if (raw.isEmpty())
        return Result<QByteArray>::failure(QStringLiteral("OpenSSL made an unreadable signature"));
    return raw;
}

bool verify(const QByteArray &publicPem, const QByteArray &data, const QByteArray &rawSignature)
{
    // Must come before derFromRaw(), which relies on this exact size.
    if (rawSignature.size() != rawSignatureSize)
        return false;
    const Bio in = memoryBio(publicPem);
    const Key key(in ? PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr) : nullptr);
    const QByteArray der = derFromRaw(rawSignature);
    const DigestContext context(EVP_MD_CTX_new());
    // The tests run left to right, so the context is set up only with a usable key and signature.
    // Just a result of 1 counts as valid; a mismatch and an OpenSSL error both give false.
    return isP256(key.get()) && !der.isEmpty() && context
        && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(der.constData()),
               size_t(der.size()), reinterpret_cast<const unsigned char *>(data.constData()),
               size_t(data.size()))
        == 1;
}

} // namespace Es256
