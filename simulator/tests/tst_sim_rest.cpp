// The Notary REST API of the simulated service: bearer tokens, submissions, their S3 uploads
// (checked against curl's own SigV4 signing), presigned logs, and what kestrane-sim status says.
#include "ApiToken.h"
#include "Es256.h"
#include "NotaryTestKit.h"
#include "SigV4.h"
#include "TestApiKey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <httplib.h>

namespace {

constexpr int JudgingTimeoutMs = 60 * 1000;
const QString otherTeam = QStringLiteral("ZZ99YY88XX");
const QString otherKeyID = QStringLiteral("OTHERKEY01");
const QString otherIssuer = QStringLiteral("0f1e2d3c-4b5a-4697-8877-665544332211");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QJsonObject jsonOf(const std::string &body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// data.attributes of a REST answer.
QJsonObject attributesOf(const std::string &body)
{
    return jsonOf(body)
        .value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("attributes"))
        .toObject();
}

// The <Code> of an S3 error document.
QString s3Code(const std::string &body)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("<Code>([^<]*)</Code>")).match(QString::fromStdString(body));
    return match.captured(1);
}

// The token's parts changed by a test: a null value removes a key.
QJsonObject changed(QJsonObject object, const QJsonObject &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            object.remove(it.key());
        else
            object.insert(it.key(), it.value());
    }
    return object;
}

struct Submission {
    QString id;
    QString accessKey;
    QString secretKey;
    QString sessionToken;
    QString bucket;
    QString object;
};

// The one thing an upload test gets wrong.
enum UploadFault {
    Nothing,
    WrongSecret,
    WrongToken,
    WrongAccessKey,
    Skewed14Minutes,
    Skewed16Minutes,
    AheadBy16Minutes,
    OtherRegion,
    OtherService,
    BodyDiffers,
    NoContentHash,
    UnsignedPayload,
    TokenNotSigned,
};

// How a test spoils an otherwise correct upload.
struct PutChanges {
    QByteArray secretKey; // signs with this secret instead
    QByteArray sessionToken; // sends this token instead
    QByteArray accessKey;
    qint64 dateOffsetSeconds = 0;
    QByteArray region = SigV4::region;
    QByteArray service = SigV4::service;
    QByteArray declaredHash; // x-amz-content-sha256 instead of the body's
    bool withoutContentHash = false;
    bool tokenUnsigned = false; // sends the token without signing it
};

} // namespace

class TestSimRest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void statusNamesApiSettings();
    void tokenRules_data();
    void tokenRules();
    void keysOfOtherTeams();
    void submissionBodyChecked_data();
    void submissionBodyChecked();
    void uploadsJudgedLikeAltool_data();
    void uploadsJudgedLikeAltool();
    void uploadSignatureChecked_data();
    void uploadSignatureChecked();
    void repeatedUploadKeepsTheFirst();
    void presignedLogUrl_data();
    void presignedLogUrl();
    void uploadIsStreamedToDisk();

private:
    QByteArray token(const QString &keyID = QLatin1String(TestApiKey::keyID),
        const QString &issuer = QLatin1String(TestApiKey::issuerID)) const;
    httplib::Headers bearer(const QByteArray &token) const;
    httplib::Client client();
    Submission submit(const QString &name, const QByteArray &sha256, const QByteArray &withToken = {});
    QString status(const QString &id);
    QJsonObject fetchLog(const QString &id);
    httplib::Result put(const Submission &submission, const QByteArray &body, const PutChanges &changes = {});
    ToolRun curlUpload(const Submission &submission, const QString &file);
    QString keysFolder() const { return TestApiKey::folder(m_kit.root()); }
    qint64 servicePeakMemoryKiB();

    NotaryTestKit m_kit;
};

void TestSimRest::initTestCase()
{
    QVERIFY2(m_kit.setUp(), qPrintable(m_kit.error()));
    const ToolRun made = runProgram(
        m_kit.root() + QStringLiteral("/sim/bin/make-api-key"), {"--key-id", otherKeyID, keysFolder()});
    QVERIFY2(made.status == 0, made.err.constData());
}

void TestSimRest::init()
{
    if (!m_kit.service().isRunning())
        QVERIFY2(m_kit.service().start(), qPrintable(m_kit.service().error()));
    QVERIFY2(m_kit.service().reset(), qPrintable(m_kit.service().error()));
}

QByteArray TestSimRest::token(const QString &keyID, const QString &issuer) const
{
    const QByteArray key = readAll(TestApiKey::privateKeyPath(keysFolder(), keyID));
    const Result<QByteArray> made =
        ApiToken::make(key, keyID, issuer, QDateTime::currentSecsSinceEpoch(), 600);
    return made ? made.value() : QByteArray();
}

httplib::Headers TestSimRest::bearer(const QByteArray &token) const
{
    return {{"Authorization", "Bearer " + token.toStdString()}};
}

httplib::Client TestSimRest::client()
{
    httplib::Client client("127.0.0.1", m_kit.service().port());
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    return client;
}

Submission TestSimRest::submit(const QString &name, const QByteArray &sha256, const QByteArray &withToken)
{
    const QJsonObject body{
        {"submissionName", name}, {"sha256", QString::fromLatin1(sha256)}, {"notifications", QJsonArray()}};
    const httplib::Result result =
        client().Post("/notary/v2/submissions", bearer(withToken.isEmpty() ? token() : withToken),
            QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    if (!result || result->status != 200)
        return {};
    const QJsonObject data = jsonOf(result->body).value(QStringLiteral("data")).toObject();
    const QJsonObject attributes = attributesOf(result->body);
    return {data.value(QStringLiteral("id")).toString(),
        attributes.value(QStringLiteral("awsAccessKeyId")).toString(),
        attributes.value(QStringLiteral("awsSecretAccessKey")).toString(),
        attributes.value(QStringLiteral("awsSessionToken")).toString(),
        attributes.value(QStringLiteral("bucket")).toString(),
        attributes.value(QStringLiteral("object")).toString()};
}

QString TestSimRest::status(const QString &id)
{
    const httplib::Result result =
        client().Get(("/notary/v2/submissions/" + id).toStdString(), bearer(token()));
    if (!result || result->status != 200)
        return {};
    return attributesOf(result->body).value(QStringLiteral("status")).toString();
}

QJsonObject TestSimRest::fetchLog(const QString &id)
{
    const httplib::Result result =
        client().Get(("/notary/v2/submissions/" + id + "/logs").toStdString(), bearer(token()));
    if (!result || result->status != 200)
        return {};
    const QString url = attributesOf(result->body).value(QStringLiteral("developerLogUrl")).toString();
    return QJsonDocument::fromJson(NotaryTestKit::fetch(url)).object();
}

// An upload signed here with SigV4, spoiled as the test asks.
httplib::Result TestSimRest::put(
    const Submission &submission, const QByteArray &body, const PutChanges &changes)
{
    const QByteArray path = "/s3/" + submission.bucket.toUtf8() + '/' + submission.object.toUtf8();
    const QByteArray host = "127.0.0.1:" + QByteArray::number(m_kit.service().port());
    const QByteArray date =
        SigV4::amzDate(QDateTime::currentDateTimeUtc().addSecs(changes.dateOffsetSeconds));
    const QByteArray contentHash = changes.declaredHash.isEmpty() ? sha256Hex(body) : changes.declaredHash;
    const QByteArray sessionToken =
        changes.sessionToken.isEmpty() ? submission.sessionToken.toLatin1() : changes.sessionToken;
    SigV4::Request request{"PUT", path, {}, {{"host", host}, {"x-amz-date", date}}, contentHash};
    if (!changes.withoutContentHash)
        request.headers.append({"x-amz-content-sha256", contentHash});
    if (!changes.tokenUnsigned)
        request.headers.append({"x-amz-security-token", sessionToken});
    const QByteArray secret =
        changes.secretKey.isEmpty() ? submission.secretKey.toLatin1() : changes.secretKey;
    const QByteArray accessKey =
        changes.accessKey.isEmpty() ? submission.accessKey.toLatin1() : changes.accessKey;
    const QByteArray signature = SigV4::signature(request, secret, date);
    const QByteArray scope = date.left(8) + '/' + changes.region + '/' + changes.service + "/aws4_request";
    // The scope is part of what is signed: sign again over the changed one by hand.
    const QByteArray authorization = QByteArray(SigV4::algorithm) + " Credential=" + accessKey + '/' + scope
        + ", SignedHeaders=" + SigV4::signedHeaderList(request) + ", Signature=" + signature;
    httplib::Headers headers{{"x-amz-date", date.toStdString()},
        {"Authorization", authorization.toStdString()}, {"x-amz-security-token", sessionToken.toStdString()}};
    if (!changes.withoutContentHash)
        headers.insert({"x-amz-content-sha256", contentHash.toStdString()});
    return client().Put(path.toStdString(), headers, body.toStdString(), "application/octet-stream");
}

ToolRun TestSimRest::curlUpload(const Submission &submission, const QString &file)
{
    const QString url = QStringLiteral("http://127.0.0.1:%1/s3/%2/%3")
                            .arg(m_kit.service().port())
                            .arg(submission.bucket, submission.object);
    return runProgram(QStringLiteral("/usr/bin/curl"),
        {"--silent", "--show-error", "--fail-with-body", "--aws-sigv4", "aws:amz:us-west-2:s3", "--user",
            submission.accessKey + QLatin1Char(':') + submission.secretKey, "-H",
            "x-amz-security-token: " + submission.sessionToken, "-H",
            "x-amz-content-sha256: " + QString::fromLatin1(sha256Hex(readAll(file))), "-T", file, url});
}

qint64 TestSimRest::servicePeakMemoryKiB()
{
    const QJsonObject info =
        QJsonDocument::fromJson(readAll(m_kit.service().stateFolder() + QStringLiteral("/service.json")))
            .object();
    const QString status = QString::fromLatin1(
        readAll(QStringLiteral("/proc/%1/status").arg(info.value(QStringLiteral("pid")).toInteger())));
    return QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(status).captured(1).toLongLong();
}

void TestSimRest::statusNamesApiSettings()
{
    const ToolRun run = runProgram(m_kit.root() + QStringLiteral("/sim/kestrane-sim"),
        {QStringLiteral("status")}, m_kit.service().environment());
    QCOMPARE(run.status, 0);
    const QString port = QString::number(m_kit.service().port());
    const QString keyFile = TestApiKey::privateKeyPath(keysFolder(), QLatin1String(TestApiKey::keyID));
    const QStringList lines = QString::fromUtf8(run.out).split(QLatin1Char('\n'));
    for (const QString &expected :
        {QStringLiteral("notaryAPIBaseURL: http://127.0.0.1:%1/notary/v2/").arg(port),
            QStringLiteral("notaryUploadBaseURL: http://127.0.0.1:%1/s3/").arg(port),
            QStringLiteral("apiKeyID: ") + QLatin1String(TestApiKey::keyID),
            QStringLiteral("apiIssuerID: ") + QLatin1String(TestApiKey::issuerID),
            QStringLiteral("apiKeyFile: ") + keyFile})
        QVERIFY2(lines.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + run.out));
    // The key file is what App Store Connect hands out: PKCS#8 PEM, readable by its owner only.
    QVERIFY(readAll(keyFile).startsWith("-----BEGIN PRIVATE KEY-----\n"));
    QCOMPARE(QFile::permissions(keyFile),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Installing again keeps the key a user already copied.
    const QByteArray before = readAll(keyFile);
    const ToolRun again = runProgram(m_kit.root() + QStringLiteral("/sim/bin/make-api-key"), {keysFolder()});
    QCOMPARE(again.status, 0);
    QCOMPARE(readAll(keyFile), before);
}

void TestSimRest::tokenRules_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QJsonObject>("headerChanges");
    QTest::addColumn<QJsonObject>("claimChanges");
    QTest::addColumn<qint64>("issuedAgo"); // seconds before now
    QTest::addColumn<qint64>("lifetime");
    QTest::addColumn<QString>("signature"); // "raw", "der", "other key", "none"
    QTest::addColumn<bool>("accepted");

    const QJsonObject none;
    const QByteArray usual;
    QTest::newRow("usual token") << usual << none << none << qint64(0) << qint64(1200) << "raw" << true;
    QTest::newRow("issued 59 s ago") << usual << none << none << qint64(59) << qint64(600) << "raw" << true;
    QTest::newRow("issued 61 s ago") << usual << none << none << qint64(61) << qint64(600) << "raw" << false;
    QTest::newRow("issued 61 s ahead")
        << usual << none << none << qint64(-61) << qint64(600) << "raw" << false;
    QTest::newRow("lives 1201 s") << usual << none << none << qint64(0) << qint64(1201) << "raw" << false;
    QTest::newRow("expired") << usual << none << none << qint64(30) << qint64(20) << "raw" << false;
    QTest::newRow("alg HS256") << usual << QJsonObject{{"alg", "HS256"}} << none << qint64(0) << qint64(600)
                               << "raw" << false;
    QTest::newRow("no typ") << usual << QJsonObject{{"typ", QJsonValue::Null}} << none << qint64(0)
                            << qint64(600) << "raw" << false;
    QTest::newRow("unknown kid") << usual << QJsonObject{{"kid", "NOSUCHKEY1"}} << none << qint64(0)
                                 << qint64(600) << "raw" << false;
    QTest::newRow("other issuer") << usual << none << QJsonObject{{"iss", otherIssuer}} << qint64(0)
                                  << qint64(600) << "raw" << false;
    QTest::newRow("other audience") << usual << none << QJsonObject{{"aud", "appstoreconnect-v2"}}
                                    << qint64(0) << qint64(600) << "raw" << false;
    QTest::newRow("DER signature") << usual << none << none << qint64(0) << qint64(600) << "der" << false;
    QTest::newRow("signed by another key")
        << usual << none << none << qint64(0) << qint64(600) << "other key" << false;
    QTest::newRow("no token") << usual << none << none << qint64(0) << qint64(600) << "none" << false;
    QTest::newRow("revoked key") << QByteArray(
        QStringLiteral(R"({"apiKeys": [{"keyID": "%1", "issuerID": "%2",
        "team": "AB12CD34EF", "revoked": true}]})")
            .arg(QLatin1String(TestApiKey::keyID), QLatin1String(TestApiKey::issuerID))
            .toUtf8()) << none << none
                                 << qint64(0) << qint64(600) << "raw" << false;
}

void TestSimRest::tokenRules()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QJsonObject, headerChanges);
    QFETCH(QJsonObject, claimChanges);
    QFETCH(qint64, issuedAgo);
    QFETCH(qint64, lifetime);
    QFETCH(QString, signature);
    QFETCH(bool, accepted);
    if (!scenario.isEmpty())
        QVERIFY2(m_kit.service().loadScenario(scenario), qPrintable(m_kit.service().error()));

    const qint64 issuedAt = QDateTime::currentSecsSinceEpoch() - issuedAgo;
    const QJsonObject header =
        changed(QJsonObject{{"alg", "ES256"}, {"kid", QLatin1String(TestApiKey::keyID)}, {"typ", "JWT"}},
            headerChanges);
    const QJsonObject claims =
        changed(QJsonObject{{"iss", QLatin1String(TestApiKey::issuerID)}, {"iat", issuedAt},
                    {"exp", issuedAt + lifetime}, {"aud", "appstoreconnect-v1"}},
            claimChanges);
    const QString signingKey =
        signature == QLatin1String("other key") ? otherKeyID : QLatin1String(TestApiKey::keyID);
    const Result<QByteArray> made =
        ApiToken::make(header, claims, readAll(TestApiKey::privateKeyPath(keysFolder(), signingKey)));
    QVERIFY2(made, qPrintable(made.error()));
    QByteArray jwt = made.value();
    if (signature == QLatin1String("der")) {
        // The same signature in OpenSSL's own DER form, which the service must not take.
        const QByteArray raw =
            QByteArray::fromBase64(jwt.mid(jwt.lastIndexOf('.') + 1), QByteArray::Base64UrlEncoding);
        const auto integer = [](QByteArray half) {
            while (half.size() > 1 && half.at(0) == 0 && !(half.at(1) & 0x80))
                half.remove(0, 1);
            if (half.at(0) & 0x80)
                half.prepend('\0');
            return QByteArray(1, 0x02) + char(half.size()) + half;
        };
        const QByteArray sequence = integer(raw.left(32)) + integer(raw.mid(32));
        jwt = jwt.left(jwt.lastIndexOf('.') + 1)
            + ApiToken::toBase64Url(QByteArray(1, 0x30) + char(sequence.size()) + sequence);
    }
    const httplib::Headers headers = signature == QLatin1String("none") ? httplib::Headers() : bearer(jwt);
    const httplib::Result result = client().Get("/notary/v2/submissions", headers);
    QVERIFY(result);
    if (accepted) {
        QCOMPARE(result->status, 200);
        QVERIFY(jsonOf(result->body).value(QStringLiteral("data")).isArray());
        return;
    }
    QCOMPARE(result->status, 401);
    const QJsonObject error =
        jsonOf(result->body).value(QStringLiteral("errors")).toArray().first().toObject();
    QCOMPARE(error.value(QStringLiteral("status")).toString(), QStringLiteral("401"));
    QCOMPARE(error.value(QStringLiteral("code")).toString(), QStringLiteral("NOT_AUTHORIZED"));
    QCOMPARE(error.value(QStringLiteral("title")).toString(),
        QStringLiteral("Authentication credentials are missing or invalid."));
    QVERIFY(!error.value(QStringLiteral("detail")).toString().isEmpty());
}

void TestSimRest::keysOfOtherTeams()
{
    const QString scenario = QStringLiteral(R"({"apiKeys": [
        {"keyID": "%1", "issuerID": "%2", "team": "AB12CD34EF"},
        {"keyID": "%3", "issuerID": "%4", "team": "%5"}]})");
    const QString defaultKey = QLatin1String(TestApiKey::keyID);
    const QString defaultIssuer = QLatin1String(TestApiKey::issuerID);
    QVERIFY(m_kit.service().loadScenario(
        scenario.arg(defaultKey, defaultIssuer, otherKeyID, otherIssuer, otherTeam).toUtf8()));
    const Submission mine = submit(QStringLiteral("mine.zip"), sha256Hex("x"));
    QVERIFY(!mine.id.isEmpty());
    const QByteArray otherToken = token(otherKeyID, otherIssuer);
    const auto othersSee = [&](const QString &id) {
        const httplib::Result result = client().Get(
            ("/notary/v2/submissions/" + id).toStdString(), bearer(token(otherKeyID, otherIssuer)));
        return result ? result->status : 0;
    };
    QCOMPARE(othersSee(mine.id), 404);
    const httplib::Result history = client().Get("/notary/v2/submissions", bearer(otherToken));
    QVERIFY(history && history->status == 200);
    QVERIFY(jsonOf(history->body).value(QStringLiteral("data")).toArray().isEmpty());

    // Moved to the default team, the second key sees the team's submissions.
    QVERIFY(m_kit.service().loadScenario(
        scenario.arg(defaultKey, defaultIssuer, otherKeyID, otherIssuer, QStringLiteral("AB12CD34EF"))
            .toUtf8()));
    QCOMPARE(othersSee(mine.id), 200);
    const Submission second =
        submit(QStringLiteral("second.zip"), sha256Hex("y"), token(otherKeyID, otherIssuer));
    const httplib::Result both = client().Get("/notary/v2/submissions", bearer(token()));
    QVERIFY(both && both->status == 200);
    const QJsonArray items = jsonOf(both->body).value(QStringLiteral("data")).toArray();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).toObject().value(QStringLiteral("id")).toString(), second.id); // newest first
    QCOMPARE(items.at(1).toObject().value(QStringLiteral("id")).toString(), mine.id);
    QCOMPARE(
        items.at(1).toObject().value(QStringLiteral("attributes")).toObject().value(QStringLiteral("status")),
        QJsonValue(QStringLiteral("In Progress")));
}

void TestSimRest::submissionBodyChecked_data()
{
    QTest::addColumn<QByteArray>("body");
    const QByteArray hash = sha256Hex("x");
    QTest::newRow("not JSON") << QByteArray("submissionName=a.zip");
    QTest::newRow("no name") << QByteArray(R"({"sha256": ")" + hash + R"("})");
    QTest::newRow("name with a folder")
        << QByteArray(R"({"submissionName": "../a.zip", "sha256": ")" + hash + R"("})");
    QTest::newRow("short sha256") << QByteArray(
        R"({"submissionName": "a.zip", "sha256": ")" + hash.left(63) + R"("})");
    QTest::newRow("no sha256") << QByteArray(R"({"submissionName": "a.zip"})");
}

void TestSimRest::submissionBodyChecked()
{
    QFETCH(QByteArray, body);
    const httplib::Result result =
        client().Post("/notary/v2/submissions", bearer(token()), body.toStdString(), "application/json");
    QVERIFY(result);
    QCOMPARE(result->status, 400);
    const QJsonObject error =
        jsonOf(result->body).value(QStringLiteral("errors")).toArray().first().toObject();
    QCOMPARE(error.value(QStringLiteral("code")).toString(), QStringLiteral("PARAMETER_ERROR.INVALID"));
    const httplib::Result history = client().Get("/notary/v2/submissions", bearer(token()));
    QVERIFY(history && jsonOf(history->body).value(QStringLiteral("data")).toArray().isEmpty());
}

void TestSimRest::uploadsJudgedLikeAltool_data()
{
    QTest::addColumn<QString>("kind"); // "signed dmg", "unsigned zip", "text"
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("issue"); // a message among the log's issues
    QTest::newRow("signed disk image") << "signed dmg"
                                       << "Accepted" << QString();
    QTest::newRow("unsigned application") << "unsigned zip"
                                          << "Invalid"
                                          << "The binary is not signed.";
    QTest::newRow("not an archive")
        << "text"
        << "Invalid"
        << "The file is not a valid zip archive, disk image or installer package.";
}

void TestSimRest::uploadsJudgedLikeAltool()
{
    QFETCH(QString, kind);
    QFETCH(QString, verdict);
    QFETCH(QString, issue);
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 0.05})"));
    QString file;
    if (kind == QLatin1String("signed dmg")) {
        const QString folder = m_kit.scratch() + QStringLiteral("/signed-dmg");
        QDir().mkpath(folder);
        const ToolRun made = runProgram(m_kit.root() + QStringLiteral("/sim/bin/make-sample"),
            {QStringLiteral("--signed"), QStringLiteral("dmg"), folder}, m_kit.service().environment());
        QVERIFY2(made.status == 0, made.err.constData());
        file = QString::fromUtf8(made.out.trimmed());
    } else if (kind == QLatin1String("unsigned zip")) {
        file = m_kit.makeUnsignedAppZip(QStringLiteral("RestUnsigned"));
    } else {
        file = m_kit.scratch() + QStringLiteral("/notes.zip");
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("just text\n") > 0);
    }
    QVERIFY(!file.isEmpty());
    const QByteArray hash = sha256Hex(readAll(file));
    const Submission submission = submit(QFileInfo(file).fileName(), hash);
    QVERIFY(!submission.id.isEmpty());
    QCOMPARE(submission.object, QStringLiteral("prod/") + submission.id);
    QCOMPARE(status(submission.id), QStringLiteral("In Progress")); // waits for its upload

    const ToolRun curl = curlUpload(submission, file);
    QVERIFY2(curl.status == 0, curl.err + curl.out);
    QTRY_VERIFY_WITH_TIMEOUT(status(submission.id) != QLatin1String("In Progress"), JudgingTimeoutMs);
    QCOMPARE(status(submission.id), verdict);

    const QJsonObject log = fetchLog(submission.id);
    QCOMPARE(log.value(QStringLiteral("status")).toString(), verdict);
    QCOMPARE(log.value(QStringLiteral("jobId")).toString(), submission.id);
    QCOMPARE(log.value(QStringLiteral("sha256")).toString().toLatin1(), hash);
    if (verdict == QLatin1String("Accepted")) {
        const QJsonArray tickets = log.value(QStringLiteral("ticketContents")).toArray();
        QVERIFY(!tickets.isEmpty());
        const QString cdhash = tickets.first().toObject().value(QStringLiteral("cdhash")).toString();
        const httplib::Result ticket = client().Get(("/tickets/" + cdhash).toStdString());
        QVERIFY(ticket && ticket->status == 200);
        return;
    }
    QStringList messages;
    for (const QJsonValue &entry : log.value(QStringLiteral("issues")).toArray())
        messages.append(entry.toObject().value(QStringLiteral("message")).toString());
    QVERIFY2(messages.contains(issue), qPrintable(messages.join(QLatin1Char('\n'))));
}

void TestSimRest::uploadSignatureChecked_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("code");
    const QByteArray usual;
    QTest::newRow("correct") << usual << int(Nothing) << 200 << QString();
    QTest::newRow("wrong secret") << usual << int(WrongSecret) << 403 << "SignatureDoesNotMatch";
    QTest::newRow("wrong session token") << usual << int(WrongToken) << 400 << "InvalidToken";
    QTest::newRow("wrong access key") << usual << int(WrongAccessKey) << 403 << "InvalidAccessKeyId";
    QTest::newRow("signed 14 minutes ago") << usual << int(Skewed14Minutes) << 200 << QString();
    QTest::newRow("signed 16 minutes ago") << usual << int(Skewed16Minutes) << 403 << "RequestTimeTooSkewed";
    QTest::newRow("signed 16 minutes ahead")
        << usual << int(AheadBy16Minutes) << 403 << "RequestTimeTooSkewed";
    QTest::newRow("region us-east-1") << usual << int(OtherRegion) << 400 << "AuthorizationHeaderMalformed";
    QTest::newRow("service execute-api")
        << usual << int(OtherService) << 400 << "AuthorizationHeaderMalformed";
    QTest::newRow("body differs from its hash")
        << usual << int(BodyDiffers) << 400 << "XAmzContentSHA256Mismatch";
    QTest::newRow("no x-amz-content-sha256") << usual << int(NoContentHash) << 400 << "InvalidRequest";
    QTest::newRow("UNSIGNED-PAYLOAD") << usual << int(UnsignedPayload) << 400 << "InvalidArgument";
    QTest::newRow("session token not signed") << usual << int(TokenNotSigned) << 403 << "AccessDenied";
    QTest::newRow("credentials expired")
        << QByteArray(R"({"uploadCredentialsLifetimeSeconds": 0})") << int(Nothing) << 400 << "ExpiredToken";
}

void TestSimRest::uploadSignatureChecked()
{
    QFETCH(QByteArray, scenario);
    QFETCH(int, change);
    QFETCH(int, httpStatus);
    QFETCH(QString, code);
    if (!scenario.isEmpty())
        QVERIFY(m_kit.service().loadScenario(scenario));
    const QByteArray body = readAll(m_kit.makeUnsignedAppZip(QStringLiteral("Signed%1").arg(change)));
    const Submission submission = submit(QStringLiteral("app.zip"), sha256Hex(body));
    QVERIFY(!submission.id.isEmpty());

    PutChanges changes;
    const qint64 minute = 60;
    switch (UploadFault(change)) {
    case WrongSecret:
        changes.secretKey = "not-the-secret";
        break;
    case WrongToken:
        changes.sessionToken = "not-the-token";
        break;
    case WrongAccessKey:
        changes.accessKey = "ASIAAAAAAAAAAAAAAAAA";
        break;
    case Skewed14Minutes:
        changes.dateOffsetSeconds = -14 * minute;
        break;
    case Skewed16Minutes:
        changes.dateOffsetSeconds = -16 * minute;
        break;
    case AheadBy16Minutes:
        changes.dateOffsetSeconds = 16 * minute;
        break;
    case OtherRegion:
        changes.region = "us-east-1";
        break;
    case OtherService:
        changes.service = "execute-api";
        break;
    case BodyDiffers:
        changes.declaredHash = sha256Hex(body + "tail");
        break;
    case NoContentHash:
        changes.withoutContentHash = true;
        break;
    case UnsignedPayload:
        changes.declaredHash = "UNSIGNED-PAYLOAD";
        break;
    case TokenNotSigned:
        changes.tokenUnsigned = true;
        break;
    case Nothing:
        break;
    }
    const httplib::Result result = put(submission, body, changes);
    QVERIFY(result);
    QCOMPARE(result->status, httpStatus);
    if (httpStatus == 200) {
        QVERIFY(!result->get_header_value("ETag").empty());
        return;
    }
    QCOMPARE(s3Code(result->body), code);
    // Nothing of a refused upload is kept: the submission still waits, and a correct upload is taken.
    QVERIFY(!QFileInfo::exists(m_kit.service().stateFolder() + QStringLiteral("/uploads/") + submission.id
        + QStringLiteral("/app.zip")));
    if (scenario.isEmpty()) {
        const httplib::Result retried = put(submission, body);
        QVERIFY(retried);
        QCOMPARE(retried->status, 200);
    }
}

void TestSimRest::repeatedUploadKeepsTheFirst()
{
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 0.05})"));
    const QByteArray first = readAll(m_kit.makeUnsignedAppZip(QStringLiteral("FirstUpload")));
    const QByteArray second = readAll(m_kit.makeUnsignedAppZip(QStringLiteral("SecondUploadDiffers")));
    const Submission submission = submit(QStringLiteral("app.zip"), sha256Hex(first));
    const httplib::Result uploaded = put(submission, first);
    QVERIFY(uploaded && uploaded->status == 200);
    // A client whose answer was lost puts again: S3 takes it, the judged file stays the first.
    const httplib::Result again = put(submission, second);
    QVERIFY(again && again->status == 200);
    QTRY_VERIFY_WITH_TIMEOUT(status(submission.id) == QLatin1String("Invalid"), JudgingTimeoutMs);
    QCOMPARE(fetchLog(submission.id).value(QStringLiteral("sha256")).toString().toLatin1(), sha256Hex(first));
}

void TestSimRest::presignedLogUrl_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("change"); // of the address or the request
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("code");
    const QByteArray usual;
    QTest::newRow("as given") << usual << QString() << 200 << QString();
    QTest::newRow("with an Authorization header") << usual << "authorization" << 400 << "InvalidArgument";
    QTest::newRow("signature altered") << usual << "signature" << 403 << "SignatureDoesNotMatch";
    QTest::newRow("lifetime lengthened") << usual << "expires" << 403 << "SignatureDoesNotMatch";
    QTest::newRow("expired") << QByteArray(R"({"logUrlLifetimeSeconds": 0, "judgingDelaySeconds": 0.05})")
                             << QString() << 403 << "AccessDenied";
}

void TestSimRest::presignedLogUrl()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, change);
    QFETCH(int, httpStatus);
    QFETCH(QString, code);
    QVERIFY(m_kit.service().loadScenario(
        scenario.isEmpty() ? QByteArray(R"({"judgingDelaySeconds": 0.05})") : scenario));
    const QByteArray body =
        readAll(m_kit.makeUnsignedAppZip(QStringLiteral("LogOf") + QString::number(httpStatus)));
    const Submission submission = submit(QStringLiteral("app.zip"), sha256Hex(body));
    QVERIFY(put(submission, body)->status == 200);
    QTRY_VERIFY_WITH_TIMEOUT(status(submission.id) == QLatin1String("Invalid"), JudgingTimeoutMs);
    const httplib::Result logs =
        client().Get(("/notary/v2/submissions/" + submission.id + "/logs").toStdString(), bearer(token()));
    QVERIFY(logs && logs->status == 200);
    QString url = attributesOf(logs->body).value(QStringLiteral("developerLogUrl")).toString();
    QVERIFY(url.contains(QStringLiteral("X-Amz-Signature=")));
    if (change == QLatin1String("signature")) {
        // Its first hex digit changed, whatever it was.
        const qsizetype at = url.indexOf(QStringLiteral("X-Amz-Signature=")) + 16;
        url[at] = url.at(at) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    }
    if (change == QLatin1String("expires"))
        url.replace(
            QRegularExpression(QStringLiteral("X-Amz-Expires=\\d+")), QStringLiteral("X-Amz-Expires=999999"));
    const QUrl address(url);
    httplib::Headers headers;
    if (change == QLatin1String("authorization"))
        headers = bearer(token());
    const httplib::Result fetched = client().Get(
        (address.path() + QLatin1Char('?') + address.query(QUrl::FullyEncoded)).toStdString(), headers);
    QVERIFY(fetched);
    QCOMPARE(fetched->status, httpStatus);
    if (httpStatus == 200)
        QCOMPARE(jsonOf(fetched->body).value(QStringLiteral("jobId")).toString(), submission.id);
    else
        QCOMPARE(s3Code(fetched->body), code);
}

void TestSimRest::uploadIsStreamedToDisk()
{
    // A sparse file: large on the wire, nothing on this side's disk.
    const qint64 size = qint64(256) << 20;
    const QString file = m_kit.scratch() + QStringLiteral("/large.zip");
    QFile large(file);
    QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(size));
    large.close();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QVERIFY(large.open(QIODevice::ReadOnly) && hash.addData(&large));
    large.close();
    const Submission submission = submit(QStringLiteral("large.zip"), hash.result().toHex());
    const qint64 peakBefore = servicePeakMemoryKiB();
    QVERIFY(peakBefore > 0);
    const ToolRun curl = curlUpload(submission, file);
    QVERIFY2(curl.status == 0, curl.err + curl.out);
    const QString stored = m_kit.service().stateFolder() + QStringLiteral("/uploads/") + submission.id
        + QStringLiteral("/large.zip");
    QCOMPARE(QFileInfo(stored).size(), size);
    // Held in memory, the body alone would have raised the peak by 256 MiB.
    const qint64 growthKiB = servicePeakMemoryKiB() - peakBefore;
    QVERIFY2(growthKiB < 64 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(growthKiB)));
    QFile::remove(file);
}

QTEST_GUILESS_MAIN(TestSimRest)
#include "tst_sim_rest.moc"
