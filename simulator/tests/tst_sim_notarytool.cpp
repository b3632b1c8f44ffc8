// The simulated notarytool against a running notary service: its JSON shapes and exit statuses,
// profiles saved by store-credentials, API keys over the REST API, and the stray-line switch.
#include "NotaryTestKit.h"
#include "TestApiKey.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>

namespace {

// Upper limit for verdictOf's polling of one submission.
constexpr int JudgingTimeoutMs = 60 * 1000;
const QStringList json{QStringLiteral("--output-format"), QStringLiteral("json")};
// The newline ends the line as the Return key would; the password itself is the text before it.
const QByteArray password = "abcd-efgh-ijkl-mnop\n";
// strayLine fills %1 with "before" or "after", the side of the JSON on which the extra line is
// printed.
const QByteArray strayScenario = R"({"notarytoolStrayLine": "%1"})";

QJsonObject jsonOf(const QByteArray &out)
{
    // Text that isn't a JSON object gives an empty object rather than an error. The tests rely on
    // it: a missing field then compares as an empty string, and refusals takes an empty object as
    // proof that no JSON was printed.
    return QJsonDocument::fromJson(out).object();
}

} // namespace

// Runs notarytool in one simulator root shared by all tests. initTestCase installs the root and
// starts its service once; Qt Test then calls init before each test function and each data row,
// which resets the service. Tests therefore create the profiles and submissions they need
// themselves and must not count on those of another test.
class TestSimNotarytool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void storeCredentials_data();
    void storeCredentials();
    void submitInfoLogWithProfile();
    void apiKeySubmitsOverRest();
    void refusals_data();
    void refusals();
    void strayLine_data();
    void strayLine();

private:
    QStringList keyArguments() const;
    QStringList profile(const QString &name) const { return {QStringLiteral("--keychain-profile"), name}; }
    bool storeJanesProfile(const QString &name);
    // Waits for the verdict of info and answers its reply.
    QJsonObject verdictOf(const QString &id, const QStringList &credentials);

    NotaryTestKit m_kit;
};

void TestSimNotarytool::initTestCase()
{
    // When this check fails, Qt Test runs none of the test functions, so they may assume a usable
    // kit.
    QVERIFY2(m_kit.setUp(), qPrintable(m_kit.error()));
}

void TestSimNotarytool::init()
{
    // A service that has ended is started again before the reset, so a test that loses it does not
    // take the following ones down.
    if (!m_kit.service().isRunning())
        QVERIFY2(m_kit.service().start(), qPrintable(m_kit.service().error()));
    QVERIFY2(m_kit.service().reset(), qPrintable(m_kit.service().error()));
}

QStringList TestSimNotarytool::keyArguments() const
{
    // The key file is looked up from the kit's root, so this works only after initTestCase.
    return {QStringLiteral("--key"),
        TestApiKey::privateKeyPath(TestApiKey::folder(m_kit.root()), QLatin1String(TestApiKey::keyID)),
        QStringLiteral("--key-id"), QLatin1String(TestApiKey::keyID), QStringLiteral("--issuer"),
        QLatin1String(TestApiKey::issuerID)};
}

bool TestSimNotarytool::storeJanesProfile(const QString &name)
{
    // No --password is given, so the tool has to take the password from standard input.
    return m_kit
               .notarytool({QStringLiteral("store-credentials"), name, QStringLiteral("--apple-id"),
                               QStringLiteral("jane@example.com"), QStringLiteral("--team-id"),
                               QStringLiteral("AB12CD34EF")},
                   password)
               .status
        == 0;
}

QJsonObject TestSimNotarytool::verdictOf(const QString &id, const QStringList &credentials)
{
    // Asks every 200 ms for up to 60 seconds.
    QDeadlineTimer deadline(JudgingTimeoutMs);
    while (!deadline.hasExpired()) {
        const ToolRun info = m_kit.notarytool(QStringList{QStringLiteral("info"), id} + credentials + json);
        const QJsonObject reply = jsonOf(info.out);
        // A failed info run ends the wait at once with whatever JSON it printed; only "In
        // Progress" is worth another try.
        if (info.status != 0
            || reply.value(QStringLiteral("status")).toString() != QLatin1String("In Progress"))
            return reply;
        QThread::msleep(200);
    }
    // On timeout the reply is empty, so the caller's comparison of the status fails instead of the
    // test hanging.
    return {};
}

// store-credentials checks the credentials with the service before it saves them; the password
// comes on standard input, and a profile that failed is never saved.
void TestSimNotarytool::storeCredentials_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    // Text expected somewhere in the tool's combined output.
    QTest::addColumn<QString>("said");

    // Complete apart from the password, which each row passes on standard input.
    const QStringList jane{"--apple-id", "jane@example.com", "--team-id", "AB12CD34EF"};
    QTest::newRow("password on standard input") << jane << password << 0 << "Credentials saved to Keychain.";
    QTest::newRow("wrong password") << jane << QByteArray("wrong-pass-word\n") << 1
                                    << "HTTP status code: 401";
    // A lone newline counts as no password at all. It gets its own message, unlike the wrong
    // password above, which is answered with the service's 401.
    QTest::newRow("empty password") << jane << QByteArray("\n") << 1 << "No app-specific password";
    // The password is right but the team is not one of hers, which gives 403 instead of 401.
    QTest::newRow("team of someone else") << QStringList{"--apple-id", "jane@example.com", "--team-id",
        "ZZ99YY88XX"} << password << 1 << "HTTP status code: 403";
    // The message is about the options themselves and not an HTTP status: an Apple ID needs its
    // team.
    QTest::newRow("team missing") << QStringList{"--apple-id", "jane@example.com"} << password << 1
                                  << "must be given together";
}

void TestSimNotarytool::storeCredentials()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QString, said);
    // The row's tag doubles as the profile name, so the history check below can't find a profile
    // saved by another row. The tags contain spaces, which the profile name must survive.
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const ToolRun store =
        m_kit.notarytool(QStringList{QStringLiteral("store-credentials"), name} + arguments, input);
    QCOMPARE(store.status, status);
    // Success and failure may be reported on different streams, so both are searched.
    QVERIFY2(QString::fromUtf8(store.out + store.err).contains(said), (store.out + store.err).constData());
    // The exit status alone would not show what was saved. Using the profile does: history works
    // after a success and reports an unknown profile after a refusal.
    const ToolRun history = m_kit.notarytool(QStringList{QStringLiteral("history")} + profile(name) + json);
    if (status == 0) {
        QCOMPARE(history.status, 0);
        QVERIFY(jsonOf(history.out).value(QStringLiteral("history")).isArray());
    } else {
        QCOMPARE(history.status, 1);
        QVERIFY(history.err.contains("No Keychain password item found for profile: " + name.toUtf8()));
    }
}

// An unsigned application is judged Invalid: exit 0 with the verdict in the JSON, and its log.
void TestSimNotarytool::submitInfoLogWithProfile()
{
    QVERIFY(storeJanesProfile(QStringLiteral("jane")));
    const QString zip = m_kit.makeUnsignedAppZip(QStringLiteral("Profile Tool"));
    // An empty path means that writing the application or archiving it failed.
    QVERIFY(!zip.isEmpty());
    // --no-wait ends the command after the upload, so the receipt can be checked on its own and
    // the verdict is polled for afterwards.
    const ToolRun submit =
        m_kit.notarytool(QStringList{QStringLiteral("submit"), zip, QStringLiteral("--no-wait")}
            + profile(QStringLiteral("jane")) + json);
    QCOMPARE(submit.status, 0);
    const QJsonObject receipt = jsonOf(submit.out);
    const QString id = receipt.value(QStringLiteral("id")).toString();
    QVERIFY2(!id.isEmpty(), submit.out.constData());
    QCOMPARE(
        receipt.value(QStringLiteral("message")).toString(), QStringLiteral("Successfully uploaded file"));

    const QJsonObject verdict = verdictOf(id, profile(QStringLiteral("jane")));
    QCOMPARE(verdict.value(QStringLiteral("status")).toString(), QStringLiteral("Invalid"));
    QCOMPARE(verdict.value(QStringLiteral("id")).toString(), id);
    QCOMPARE(verdict.value(QStringLiteral("message")).toString(),
        QStringLiteral("Successfully received submission info"));
    QVERIFY(!verdict.value(QStringLiteral("createdDate")).toString().isEmpty());
    // The submission is listed under the archive's file name, including the space.
    QCOMPARE(verdict.value(QStringLiteral("name")).toString(), QStringLiteral("Profile Tool.zip"));

    // Without a file argument the log is printed; with one, as below, it is written to that path.
    // Both forms must deliver the log of the same job.
    const ToolRun log =
        m_kit.notarytool(QStringList{QStringLiteral("log"), id} + profile(QStringLiteral("jane")));
    QCOMPARE(log.status, 0);
    QCOMPARE(jsonOf(log.out).value(QStringLiteral("jobId")).toString(), id);
    QCOMPARE(jsonOf(log.out).value(QStringLiteral("status")).toString(), QStringLiteral("Invalid"));
    const QString file = m_kit.scratch() + QStringLiteral("/log.json");
    // The JSON option shapes only the command's own reply; the saved file is the log document and
    // is parsed separately.
    const ToolRun saved = m_kit.notarytool(
        QStringList{QStringLiteral("log"), id, file} + profile(QStringLiteral("jane")) + json);
    QCOMPARE(saved.status, 0);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(jsonOf(written.readAll()).value(QStringLiteral("jobId")).toString(), id);

    const ToolRun history =
        m_kit.notarytool(QStringList{QStringLiteral("history")} + profile(QStringLiteral("jane")) + json);
    QCOMPARE(history.status, 0);
    // The submission just made must be the first in the list.
    QCOMPARE(jsonOf(history.out)
                 .value(QStringLiteral("history"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("id"))
                 .toString(),
        id);
}

// With an API key notarytool goes through the REST API and its upload bucket, as a Mac does.
void TestSimNotarytool::apiKeySubmitsOverRest()
{
    const QString zip = m_kit.makeUnsignedAppZip(QStringLiteral("Key Tool"));
    const ToolRun submit = m_kit.notarytool(
        QStringList{QStringLiteral("submit"), zip, QStringLiteral("--no-wait")} + keyArguments() + json);
    QCOMPARE(submit.status, 0);
    const QString id = jsonOf(submit.out).value(QStringLiteral("id")).toString();
    // Standard error is shown as well, since a failed submission may explain itself there.
    QVERIFY2(!id.isEmpty(), (submit.out + submit.err).constData());
    // The same key arguments go with each call, because no profile has been saved yet.
    const QJsonObject verdict = verdictOf(id, keyArguments());
    QCOMPARE(verdict.value(QStringLiteral("status")).toString(), QStringLiteral("Invalid"));
    QCOMPARE(verdict.value(QStringLiteral("name")).toString(), QStringLiteral("Key Tool.zip"));
    const ToolRun log = m_kit.notarytool(QStringList{QStringLiteral("log"), id} + keyArguments());
    QCOMPARE(log.status, 0);
    QCOMPARE(jsonOf(log.out).value(QStringLiteral("jobId")).toString(), id);

    // A key profile is saved with the key's contents and works without the file.
    QCOMPARE(m_kit
                 .notarytool(
                     QStringList{QStringLiteral("store-credentials"), QStringLiteral("key")} + keyArguments())
                 .status,
        0);
    // Only the profile name is passed here. The submission made with the key options must be
    // visible through the profile too.
    const ToolRun info =
        m_kit.notarytool(QStringList{QStringLiteral("info"), id} + profile(QStringLiteral("key")) + json);
    QCOMPARE(info.status, 0);
    QCOMPARE(jsonOf(info.out).value(QStringLiteral("status")).toString(), QStringLiteral("Invalid"));
}

// Errors are text on standard error with status 1 (64 for a command line notarytool cannot read).
void TestSimNotarytool::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");

    // Passes the password as an option, so refusals can run the tool without standard input.
    const QStringList wrongPassword{
        "--apple-id", "jane@example.com", "--team-id", "AB12CD34EF", "--password", "nope"};
    // The credentials are valid, so the request gets past the login and fails on the id alone,
    // with 404 and not 401.
    QTest::newRow("unknown id") << QStringList{"info", "00000000-dead-beef-0000-000000000000", "--apple-id",
                                       "jane@example.com", "--team-id", "AB12CD34EF", "--password",
                                       "abcd-efgh-ijkl-mnop"}
            + json << 1 << "Error: HTTP status code: 404.";
    QTest::newRow("wrong password") << QStringList{"history"} + wrongPassword + json << 1
                                    << "Error: HTTP status code: 401.";
    QTest::newRow("no credentials") << QStringList{"history"} + json << 1 << "No authentication method";
    // None of these tests saves a profile called x. The conflict between the two methods must be
    // reported, not the missing profile.
    QTest::newRow("two kinds of credentials") << QStringList{"history", "--keychain-profile", "x"}
            + wrongPassword << 1 << "Only one authentication method";
    QTest::newRow("missing profile") << QStringList{"history", "--keychain-profile", "ghost"} << 1
                                     << "No Keychain password item found for profile: ghost";
    // The key file does not exist, so the refusal is about reading it and not about the key id.
    QTest::newRow("wrong key id") << QStringList{"history", "--key", "/nonexistent.p8", "--key-id", "K",
        "--issuer", "I"} << 1 << "could not be read";
    QTest::newRow("unknown option") << QStringList{"history", "--frobnicate"} << 64
                                    << "Unknown option '--frobnicate'";
    QTest::newRow("missing id") << QStringList{"info"} << 64 << "Missing expected argument '<submission-id>'";
}

void TestSimNotarytool::refusals()
{
    QFETCH(QStringList, arguments);
    const ToolRun run = m_kit.notarytool(arguments);
    // QTEST compares with the "status" column of the current row directly, which is why that
    // column isn't fetched here.
    QTEST(run.status, "status");
    QFETCH(QString, said);
    // The message must be on standard error; standard output is not searched.
    QVERIFY2(QString::fromUtf8(run.err).contains(said), run.err.constData());
    // This holds for the rows that ask for JSON as well: a refusal must not look like a reply.
    QVERIFY(jsonOf(run.out).isEmpty());
}

void TestSimNotarytool::strayLine_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("before") << "before";
    QTest::newRow("after") << "after";
}

// The JSON stays whole on a line of its own; the stray line is on standard output too, where it
// breaks a reader that parses the whole output.
void TestSimNotarytool::strayLine()
{
    QFETCH(QString, where);
    // For the row "before" the scenario becomes {"notarytoolStrayLine": "before"}.
    QVERIFY(m_kit.service().loadScenario(QString::fromLatin1(strayScenario).arg(where).toUtf8()));
    const ToolRun run = m_kit.notarytool(QStringList{QStringLiteral("history")} + keyArguments() + json);
    QCOMPARE(run.status, 0);
    // Trimming removes the final newline, which would otherwise add an empty third piece. Two
    // lines mean that the whole JSON reply is on one of them.
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    // A stray line printed before the reply leaves the JSON last, and one printed after it leaves
    // the JSON first.
    const QByteArray jsonLine = where == QLatin1String("before") ? lines.last() : lines.first();
    QVERIFY(jsonOf(jsonLine).value(QStringLiteral("history")).isArray());
    // QJsonDocument refuses text around the document, so the complete output must not parse. This
    // proves that the stray line really disturbs a careless reader.
    QVERIFY(QJsonDocument::fromJson(run.out).isNull());
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSimNotarytool)
#include "tst_sim_notarytool.moc"
