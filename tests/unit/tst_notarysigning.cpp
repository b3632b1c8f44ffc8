// The REST client's signatures: the ES256 token and S3's Signature Version 4, against AWS's
// published examples and against curl's own signer.
#include "notary/NotaryToken.h"
#include "notary/S3Signature.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

using S3Signature::Header;

// The AWS documentation's example credentials and time.
const QByteArray exampleAccessKey("AKIAIOSFODNN7EXAMPLE");
const QByteArray exampleSecret("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
const QByteArray exampleDate("20130524T000000Z");
const QByteArray emptyPayloadHash("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

QByteArray pemOf(EVP_PKEY *key, bool privateHalf)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (privateHalf)
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_PUBKEY(bio, key);
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, qsizetype(length));
    BIO_free(bio);
    return pem;
}

struct KeyPair {
    QByteArray privatePem;
    QByteArray publicPem;
};
KeyPair ecKey(const char *curve)
{
    EVP_PKEY *key = EVP_EC_gen(curve);
    KeyPair pair{pemOf(key, true), pemOf(key, false)};
    EVP_PKEY_free(key);
    return pair;
}

// Whether raw r||s verifies data under the public key.
bool verifies(const QByteArray &publicPem, const QByteArray &data, const QByteArray &raw)
{
    BIO *bio = BIO_new_mem_buf(publicPem.constData(), int(publicPem.size()));
    EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ECDSA_SIG *signature = ECDSA_SIG_new();
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.constData());
    ECDSA_SIG_set0(signature, BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
    unsigned char *der = nullptr;
    const int derLength = i2d_ECDSA_SIG(signature, &der);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(context, der, size_t(derLength),
               reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
            == 1;
    EVP_MD_CTX_free(context);
    OPENSSL_free(der);
    ECDSA_SIG_free(signature);
    EVP_PKEY_free(key);
    return ok;
}

QJsonObject jsonPart(const QByteArray &part)
{
    return QJsonDocument::fromJson(QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding)).object();
}

// DER of SEQUENCE { INTEGER r, INTEGER s } from the integers' content bytes.
QByteArray derOf(const QByteArray &r, const QByteArray &s, const QByteArray &trailer = {})
{
    const QByteArray integers =
        QByteArray("\x02", 1) + char(r.size()) + r + QByteArray("\x02", 1) + char(s.size()) + s;
    return QByteArray("\x30", 1) + char(integers.size()) + integers + trailer;
}

QByteArray signatureField(const QByteArray &authorization)
{
    return authorization.mid(authorization.indexOf("Signature=") + 10).trimmed();
}

} // namespace

class TestNotarySigning : public QObject {
    Q_OBJECT

private slots:
    void tokenCarriesTheClaimsAndARawSignature()
    {
        const KeyPair key = ecKey("P-256");
        const qint64 now = 1766112000;
        const Result<QByteArray> token = NotaryToken::make(
            {QStringLiteral("SIMKEY2X9R"), QStringLiteral("issuer-1"), key.privatePem}, now);
        QVERIFY2(token.ok(), qPrintable(token.error()));
        const QList<QByteArray> parts = token->split('.');
        QCOMPARE(parts.size(), 3);
        for (const QByteArray &part : parts)
            QVERIFY(!part.contains('=') && !part.contains('+') && !part.contains('/'));
        QCOMPARE(jsonPart(parts[0]),
            (QJsonObject{{QStringLiteral("alg"), QStringLiteral("ES256")},
                {QStringLiteral("kid"), QStringLiteral("SIMKEY2X9R")},
                {QStringLiteral("typ"), QStringLiteral("JWT")}}));
        const QJsonObject claims = jsonPart(parts[1]);
        QCOMPARE(claims.value(QStringLiteral("iss")).toString(), QStringLiteral("issuer-1"));
        QCOMPARE(claims.value(QStringLiteral("aud")).toString(), QStringLiteral("appstoreconnect-v1"));
        QCOMPARE(claims.value(QStringLiteral("iat")).toInteger(), now);
        const qint64 lifetime = claims.value(QStringLiteral("exp")).toInteger() - now;
        QVERIFY(lifetime > 0 && lifetime <= 1200);
        const QByteArray raw = QByteArray::fromBase64(parts[2], QByteArray::Base64UrlEncoding);
        QCOMPARE(raw.size(), 64);
        QVERIFY(verifies(key.publicPem, parts[0] + '.' + parts[1], raw));
        QVERIFY(!verifies(ecKey("P-256").publicPem, parts[0] + '.' + parts[1], raw));
    }

    void tokenRefusesKeysThatAreNotP256_data()
    {
        QTest::addColumn<QByteArray>("pem");
        QTest::newRow("P-384") << ecKey("P-384").privatePem;
        QTest::newRow("public half") << ecKey("P-256").publicPem;
        QTest::newRow("not PEM") << QByteArray("MIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQg");
        QTest::newRow("empty") << QByteArray();
    }
    void tokenRefusesKeysThatAreNotP256()
    {
        QFETCH(QByteArray, pem);
        const Result<QByteArray> token =
            NotaryToken::make({QStringLiteral("K"), QStringLiteral("I"), pem}, 0);
        QVERIFY(!token.ok());
        QVERIFY(!token.error().isEmpty());
    }

    void rawSignatureFromDer_data()
    {
        QTest::addColumn<QByteArray>("der");
        QTest::addColumn<QByteArray>("raw"); // empty: refused
        const QByteArray high(32, '\x81');
        const QByteArray low(32, '\x11');
        QTest::newRow("r with a sign byte") << derOf('\0' + high, low) << high + low;
        QTest::newRow("short s is left-padded")
            << derOf(low, QByteArray(30, '\x22')) << low + QByteArray(2, '\0') + QByteArray(30, '\x22');
        QTest::newRow("trailing bytes") << derOf(low, low, QByteArray(1, '\0')) << QByteArray();
        QTest::newRow("r of 33 bytes") << derOf('\x01' + high, low) << QByteArray();
        QTest::newRow("not DER") << QByteArray(64, '\x11') << QByteArray();
    }
    void rawSignatureFromDer()
    {
        QFETCH(QByteArray, der);
        QFETCH(QByteArray, raw);
        const Result<QByteArray> converted = NotaryToken::rawSignature(der);
        QCOMPARE(converted.ok(), !raw.isEmpty());
        if (converted)
            QCOMPARE(*converted, raw);
    }

    // AWS's published S3 examples (Signature Version 4, "Examples: Signature Calculations").
    void awsExamples_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QList<Header>>("headers");
        QTest::addColumn<QByteArray>("payloadHash");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("GET Object")
            << QByteArray("GET") << QByteArray("/test.txt")
            << QList<Header>{{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"},
                   {"x-amz-content-sha256", emptyPayloadHash}, {"x-amz-date", exampleDate}}
            << emptyPayloadHash
            << QByteArray(
                   "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
                   "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
                   "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
        const QByteArray putHash("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
        QTest::newRow("PUT Object")
            << QByteArray("PUT") << QByteArray("/test$file.text")
            << QList<Header>{{"Host", "examplebucket.s3.amazonaws.com"},
                   {"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-date", exampleDate},
                   {"x-amz-storage-class", "REDUCED_REDUNDANCY"}, {"x-amz-content-sha256", putHash}}
            << putHash
            << QByteArray(
                   "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
                   "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class,"
                   "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
    }
    void awsExamples()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QList<Header>, headers);
        QFETCH(QByteArray, payloadHash);
        QFETCH(QByteArray, authorization);
        const S3Signature::Request request{method, path, {}, headers, payloadHash};
        QCOMPARE(S3Signature::authorization(
                     request, {exampleAccessKey, exampleSecret, {}}, exampleDate, "us-east-1"),
            authorization);
    }

    void putObjectSignsTheSessionTokenAndHash()
    {
        const QUrl url(QStringLiteral("http://127.0.0.1:8123/s3/notary-submissions-prod/prod/ABC"));
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-19T01:48:10Z"), Qt::ISODate);
        const QList<Header> headers =
            S3Signature::putObjectHeaders(url, {"ASIAKEY", "secret", "token"}, "abc123", now);
        QCOMPARE(headers.value(0), Header("host", "127.0.0.1:8123"));
        QVERIFY(headers.contains(Header("x-amz-content-sha256", "abc123")));
        QVERIFY(headers.contains(Header("x-amz-date", "20261219T014810Z")));
        QVERIFY(headers.contains(Header("x-amz-security-token", "token")));
        const QByteArray authorization = headers.last().second;
        QVERIFY(authorization.startsWith(
            "AWS4-HMAC-SHA256 Credential=ASIAKEY/20261219/us-west-2/s3/aws4_request,"
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,Signature="));
        QCOMPARE(S3Signature::hostOf(QUrl(QStringLiteral("https://bucket.s3.us-west-2.amazonaws.com:443/x"))),
            QByteArray("bucket.s3.us-west-2.amazonaws.com"));
    }

    // curl signs the same PutObject when told the same credentials, date and hash.
    void agreesWithCurl()
    {
        const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
        if (curl.isEmpty())
            QSKIP("curl is not installed");
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray received;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, &received] {
                received += socket->readAll();
                if (received.contains("\r\n\r\nhello"))
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            });
        });
        QTemporaryFile body;
        QVERIFY(body.open());
        body.write("hello");
        body.close();
        const QByteArray hash = QCryptographicHash::hash("hello", QCryptographicHash::Sha256).toHex();
        const QString url = QStringLiteral("http://127.0.0.1:%1/s3/bucket/prod/ID").arg(server.serverPort());
        QProcess process;
        process.start(curl,
            {QStringLiteral("-sS"), QStringLiteral("--aws-sigv4"), QStringLiteral("aws:amz:us-west-2:s3"),
                QStringLiteral("--user"), QStringLiteral("ASIAKEY:secret/key"), QStringLiteral("-H"),
                QStringLiteral("x-amz-security-token: token"), QStringLiteral("-H"),
                QStringLiteral("x-amz-content-sha256: ") + QString::fromLatin1(hash), QStringLiteral("-T"),
                body.fileName(), url});
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 20000);
        QCOMPARE(process.exitCode(), 0);

        QHash<QByteArray, QByteArray> sent;
        for (const QByteArray &line : received.left(received.indexOf("\r\n\r\n")).split('\n').mid(1)) {
            const qsizetype colon = line.indexOf(':');
            sent.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const QDateTime date = QDateTime::fromString(
            QString::fromLatin1(sent.value("x-amz-date")), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        QVERIFY(date.isValid());
        QDateTime utc = date;
        utc.setTimeSpec(Qt::UTC);
        const QList<Header> ours =
            S3Signature::putObjectHeaders(QUrl(url), {"ASIAKEY", "secret/key", "token"}, hash, utc);
        QCOMPARE(signatureField(ours.last().second), signatureField(sent.value("authorization")));
    }
};

QTEST_GUILESS_MAIN(TestNotarySigning)
#include "tst_notarysigning.moc"
