// Submissions through the Notary REST API client against an installed simulator root: an
// application as a zip, a disk image and a package, each stapled and accepted; a rejection with
// its issues; the look-up of the last upload and the history; and the service's faults, each
// ending as a submission's matching path ends, with the user's item unchanged and no secret in
// any log.
#include "ManualClock.h"
#include "NotaryJobFixture.h"
#include "Succeeded.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "job/ApiNotaryClient.h"
#include "job/CredentialStore.h"
#include "job/NotaryServices.h"
#include "job/NotaryUpload.h"
#include "job/SettingsKeys.h"
#include "job/TrustSettings.h"
#include "job/WindowValues.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Three minutes of real time, the ceiling for one submission, look-up or spctl run. A wait ends as
// soon as its condition holds, so the full time is spent only by a run that hangs.
constexpr int runTimeoutMs = 180000;
const QString identity = QStringLiteral("Jane Doe (AB12CD34EF)");

// A file that is missing or cannot be opened reads as an empty string, just as an empty file does.
// Callers that need the contents must check for emptiness or use the text where an empty one
// fails.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Sorted by name, so the result can be compared with a fixed list. Hidden entries are not listed,
// because the filter lacks QDir::Hidden.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// Every text file below folder, joined.
QString textsBelow(const QString &folder)
{
    // The iterator gives no fixed order, which does no harm here because the joined text is only
    // searched.
    QString all;
    QDirIterator it(folder, {QStringLiteral("*.txt")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        all += readFile(it.next());
    return all;
}

} // namespace

// init() gives each test a job with a default scenario, and a test that needs another scenario
// calls newJob() again. submitScripted() then runs one submission to its end, and its outcome is
// read from m_command, the job's log, the items folder and the service's state folder.
class TestRestSubmitSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fullSubmissions_data();
    void fullSubmissions();
    void keyImportedIntoTheKeyring();
    void rejectionWithItsIssues();
    void lookUpAndHistory();
    void faults_data();
    void faults();
    void inProgressForEverUntilCancelled();

private:
    bool newJob(const QByteArray &scenario);
    QString makeSample(const QString &kind, bool isSigned, const QString &name) const
    {
        return m_fixture.makeSample(kind, isSigned, parent(), name);
    }
    void submitScripted(const QString &item);
    // The submissions the service holds.
    int submissionCount() const;
    // Nothing secret in the job's log, the working folders' logs or the settings.
    void checkNoSecretLeaked() const;
    QString parent() const { return m_fixture.workPath(QStringLiteral("items")); }
    QString logText() const { return m_fixture.job->contentsOfLog(); }
    JobContext &job() const { return *m_fixture.job; }

    NotaryJobFixture m_fixture;
    // Replaced by each newJob(), so it belongs to the current job. An unset errorNumber means that
    // the run succeeded.
    std::shared_ptr<FakeScriptCommand> m_command;
    // One clock serves all jobs of this class and newJob() does not renew it, so its lists must be
    // read from a starting point noted in the test, as faults() does with the pauses.
    ManualClock m_clock;
};

void TestRestSubmitSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

void TestRestSubmitSimulator::init()
{
    // Runs before each data row too. A test that calls newJob() itself replaces this job together
    // with its scenario and command.
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0.3})"));
}

// A job that notarizes with the root's API key through the simulator's REST API and S3 side.
bool TestRestSubmitSimulator::newJob(const QByteArray &scenario)
{
    // The same identity stands in both lists, because the rows of fullSubmissions() include a
    // package, which takes an installer identity, as well as an application and a disk image.
    const auto signingContext = [](TestContext &context) {
        context.createTaskMasters();
        context.setIdentities({identity});
        context.setInstallerIdentities({identity});
    };
    if (!m_fixture.newJob(scenario, 4, {}, signingContext))
        return false;
    // Makes the job write its log to a text file in the run's folder as well, so
    // checkNoSecretLeaked() can search what reaches the disk and not just the log on screen.
    m_fixture.defaults->store.setValue(SettingsKeys::detailedLogToFile, true);
    m_fixture.useNotaryApi();
    // The job's waits go through this clock, which records them. That is how faults() can compare
    // exact retry pauses and how the cancel test can count timers.
    TestJobs::setClock(job(), m_clock);
    // submitScripted() waits until the command has exactly one answer. A command left from an
    // earlier job would already have it, and the wait would end before the new submission had done
    // anything.
    m_command = std::make_shared<FakeScriptCommand>();
    return QDir().mkpath(parent());
}

void TestRestSubmitSimulator::cleanup()
{
    m_fixture.tearDown();
}

// A failed check in here returns from this helper only, not from the test that called it. The test
// is marked as failed, but its following lines still run.
void TestRestSubmitSimulator::submitScripted(const QString &item)
{
    job().setCurrentCommand(m_command);
    job().setSuppressDialogs(true);
    TestJobs::scriptedSubmit(job(), QUrl::fromLocalFile(item));
    QTRY_COMPARE_WITH_TIMEOUT(m_command->answers, 1, runTimeoutMs);
    // The answer alone does not show that background tasks are over, so the folders and the log
    // are examined only after the job is idle as well.
    QVERIFY(m_fixture.waitUntilIdle());
}

// The service keeps one JSON file for each submission. A missing folder counts as 0, which is what
// a run refused at the key check expects, while a run that fails during the upload already counts
// 1.
int TestRestSubmitSimulator::submissionCount() const
{
    QDir requests(m_fixture.service->stateFolder() + QStringLiteral("/requests"));
    return int(requests.entryList({QStringLiteral("*.json")}, QDir::Files).size());
}

void TestRestSubmitSimulator::checkNoSecretLeaked() const
{
    QFile key(m_fixture.apiKeyFile());
    QVERIFY(key.open(QIODevice::ReadOnly));
    QStringList secrets;
    for (const QByteArray &line : key.readAll().split('\n')) {
        // Keeps the encoded body of the key file and drops its BEGIN and END lines. Lines of 20
        // characters or fewer are dropped too, since a short tail could turn up in ordinary text
        // by chance.
        if (line.size() > 20 && !line.startsWith("-----"))
            secrets.append(QString::fromLatin1(line));
    }
    // The upload credentials the service handed out.
    QDirIterator requests(
        m_fixture.service->stateFolder() + QStringLiteral("/requests"), {QStringLiteral("*.json")});
    while (requests.hasNext()) {
        // A request without a grant yields empty objects and empty strings here instead of an
        // error, and those are taken out below.
        const QJsonObject grant = QJsonDocument::fromJson(readFile(requests.next()).toUtf8())
                                      .object()
                                      .value(QStringLiteral("uploadGrant"))
                                      .toObject();
        secrets.append(grant.value(QStringLiteral("secretAccessKey")).toString());
        secrets.append(grant.value(QStringLiteral("sessionToken")).toString());
    }
    // Every text contains the empty string, so one empty entry left in the list would make the
    // check fail each time.
    secrets.removeAll(QString());
    // Tokens and signatures differ from request to request, so the fixed text around them is
    // searched for: the start of an authorization value and the parameter that carries the
    // signature of a presigned address.
    secrets += QStringList{QStringLiteral("Bearer "), QStringLiteral("X-Amz-Signature")};
    const QString written = logText() + textsBelow(parent())
        + readFile(m_fixture.defaults->dir.filePath(QStringLiteral("defaults.plist")));
    // The message shows only the first 12 characters, so a failing test does not print the whole
    // secret into its own output.
    for (const QString &secret : secrets)
        QVERIFY2(!written.contains(secret), qPrintable(QStringLiteral("written: ") + secret.left(12)));
}

void TestRestSubmitSimulator::fullSubmissions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stapled");
    // The kind of assessment spctl makes: "exec" for an application, "open" for a disk image and
    // "install" for a package.
    QTest::addColumn<QString>("assessType");
    QTest::newRow("application as zip") << QStringLiteral("app") << false << QStringLiteral("My App.app")
                                        << QStringLiteral("My App.app") << QStringLiteral("exec");
    QTest::newRow("disk image") << QStringLiteral("dmg") << true << QStringLiteral("Sample.dmg")
                                << QStringLiteral("Sample.dmg") << QStringLiteral("open");
    QTest::newRow("package") << QStringLiteral("pkg") << true << QStringLiteral("Installer.pkg")
                             << QStringLiteral("Installer.pkg") << QStringLiteral("install");
}

void TestRestSubmitSimulator::fullSubmissions()
{
    QFETCH(QString, kind);
    QFETCH(bool, isSigned);
    QFETCH(QString, name);
    QFETCH(QString, stapled);
    QFETCH(QString, assessType);
    const QString item = makeSample(kind, isSigned, QFileInfo(name).completeBaseName());
    // The paths below are built from the row's name, so a sample with another name has to stop the
    // test here.
    QCOMPARE(QFileInfo(item).fileName(), name);
    const QByteArray before = treeHash(item);

    submitScripted(item);

    QVERIFY2(!m_command->errorNumber, qPrintable(m_command->errorString.value_or(QString()) + logText()));
    const QString base = QFileInfo(name).completeBaseName();
    const QString folder = parent() + QStringLiteral("/%1 - Notarized").arg(base);
    // The finished folder must be the only thing left beside the item's old place: no working
    // folder, no zip, and no item, which has moved into the folder's "Unmodified Original" part.
    QCOMPARE(entries(parent()), QStringList{QFileInfo(folder).fileName()});
    QCOMPARE(treeHash(folder + QStringLiteral("/%1 - Unmodified Original/%2").arg(base, name)), before);
    // The saved ID must name a request the service really holds. If the file were missing or
    // empty, the path would end in "/.json" and the next check would fail.
    const QString id = readFile(folder + QLatin1Char('/') + NotaryUpload::requestUUIDFileName);
    QVERIFY(QFile::exists(m_fixture.service->stateFolder() + QStringLiteral("/requests/%1.json").arg(id)));
    QCOMPARE(submissionCount(), 1);

    QProcess spctl;
    spctl.setProcessEnvironment(m_fixture.service->environment());
    // Both streams are read as one, so the verdict is found whichever of them spctl writes it to.
    spctl.setProcessChannelMode(QProcess::MergedChannels);
    spctl.start(m_fixture.root() + QStringLiteral("/usr/sbin/spctl"),
        {QStringLiteral("--assess"), QStringLiteral("--type"), assessType, QStringLiteral("-vv"),
            folder + QLatin1Char('/') + stapled});
    QVERIFY(spctl.waitForFinished(runTimeoutMs));
    const int status = spctl.exitCode();
    const QString verdict = QString::fromUtf8(spctl.readAll());
    // Exit status 0 alone would not tell why the item was accepted. The source line shows that it
    // passed as notarized and not merely as signed with a Developer ID.
    QVERIFY2(status == 0 && verdict.contains(QStringLiteral("source=Notarized Developer ID")),
        qPrintable(verdict));
    QVERIFY(logText().contains(QStringLiteral("Stapling succeeded.")));
    checkNoSecretLeaked();
}

// A key imported into the keyring (no .p8 file named) signs the requests as its file would.
void TestRestSubmitSimulator::keyImportedIntoTheKeyring()
{
    auto store = std::make_unique<InMemoryCredentialStore>();
    QFile key(m_fixture.apiKeyFile());
    QVERIFY(key.open(QIODevice::ReadOnly));
    QVERIFY(
        succeeded(store->write(NotaryServices::storedKeyName(NotaryJobFixture::apiKeyID), key.readAll())));
    m_fixture.context->setCredentialStore(std::move(store));
    // The job's clients were made with the store it had; a client made now reads the new one.
    TestJobs::setNotaryClient(job(),
        std::make_unique<ApiNotaryClient>(
            *m_fixture.context, m_fixture.context->apiKeySource(), ApiNotaryClient::Limits()));
    // With no file named, the keyring is the one place left for the key. Otherwise the submission
    // could succeed with the file and prove nothing about the store.
    m_fixture.defaults->store.setValue(SettingsKeys::apiKeyFile, QString());
    const QString item = makeSample(QStringLiteral("dmg"), true, QStringLiteral("Stored"));

    submitScripted(item);

    QVERIFY2(!m_command->errorNumber, qPrintable(m_command->errorString.value_or(QString()) + logText()));
    QVERIFY(entries(parent()).contains(QStringLiteral("Stored - Notarized")));
    checkNoSecretLeaked();
}

void TestRestSubmitSimulator::rejectionWithItsIssues()
{
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0.3, "forcedVerdict": "invalid"})"));
    const QString item = makeSample(QStringLiteral("app"), false, QStringLiteral("Bad"));
    const QByteArray before = treeHash(item);

    submitScripted(item);

    // Stops the test if the submission was accepted, before the next lines dereference
    // errorString.
    QVERIFY(m_command->errorNumber);
    QVERIFY2(m_command->errorString->contains(QStringLiteral("Status: Invalid")),
        qPrintable(*m_command->errorString));
    // The log's issues come with the verdict.
    QVERIFY2(
        m_command->errorString->contains(QStringLiteral("\"issues\"")), qPrintable(*m_command->errorString));
    // After a rejection the item stays where it was, beside the failed run's folder. The space in
    // "Bad - Failed" sorts before the dot in "Bad.app". The extra parentheses keep the macro from
    // splitting the list at its comma.
    QCOMPARE(entries(parent()), (QStringList{QStringLiteral("Bad - Failed"), QStringLiteral("Bad.app")}));
    QCOMPARE(treeHash(item), before);
    checkNoSecretLeaked();
}

void TestRestSubmitSimulator::lookUpAndHistory()
{
    const QString item = makeSample(QStringLiteral("dmg"), true, QStringLiteral("Look"));
    // The run ends once the item is uploaded, so its folder is called "Look - Submitted" and holds
    // the ID that the look-up and the history are compared with.
    m_command->arguments.insert(QStringLiteral("skippingStapling"), true);
    submitScripted(item);
    QVERIFY2(!m_command->errorNumber, qPrintable(logText()));
    const QString id =
        readFile(parent() + QStringLiteral("/Look - Submitted/") + NotaryUpload::requestUUIDFileName);
    // An empty ID would make the search for "RequestUUID: " plus the ID match whatever ID the log
    // shows.
    QVERIFY(!id.isEmpty());

    TestJobs::doInfoForUUIDOfLastUpload(job());
    QTRY_VERIFY_WITH_TIMEOUT(!job().isBusy() && job().runningBackgroundTasks() == 0, runTimeoutMs);
    QVERIFY2(logText().contains(QStringLiteral("RequestUUID: %1").arg(id)), qPrintable(logText()));

    // The first command already has its one answer, so the wait for the history needs a command of
    // its own.
    auto history = std::make_shared<FakeScriptCommand>();
    job().setCurrentCommand(history);
    job().setSuppressDialogs(true);
    TestJobs::fetchHistory(job(), 0, false);
    QTRY_COMPARE_WITH_TIMEOUT(history->answers, 1, runTimeoutMs);
    QVERIFY2(!history->errorNumber, qPrintable(history->errorString.value_or(QString())));
    const QString page = history->result->toString();
    QVERIFY2(
        page.contains(QStringLiteral("id: %1").arg(id)) && page.contains(QStringLiteral("name: Look.dmg")),
        qPrintable(page));
    // With an API key there is no team to choose.
    const std::optional<ProvidersUnavailable> chooser = job().notaryClient().providersUnavailable();
    QVERIFY(chooser && chooser->title == QStringLiteral("Team Comes from the API Key"));
    checkNoSecretLeaked();
}

void TestRestSubmitSimulator::faults_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("notarized");
    QTest::addColumn<QString>("said"); // in the failure's text, or in the log when notarized
    QTest::addColumn<QList<std::chrono::milliseconds>>("pauses"); // the client's waits before retries
    // The number of submissions the service holds afterwards: 0 when the run ends at the key
    // check, 1 as soon as one has been created, even if its upload or its verdict then fails.
    QTest::addColumn<int>("submissions");

    using Pauses = QList<std::chrono::milliseconds>;
    QTest::newRow("revoked key")
        << QByteArray(R"({"apiKeys": [{"keyID": "SIMKEY2X9R", "issuerID":
        "5a7e0c21-3f4b-4d8e-9c6a-1b2d3e4f5a6b", "team": "AB12CD34EF", "revoked": true}]})")
        << false
        << QStringLiteral(
               "Error 401 checking the API key: Authentication credentials are missing or invalid.")
        << Pauses{} << 0;
    // Two waits and then failure make three attempts. The revoked key above has no waits, because
    // a 401 is reported at once and not tried again.
    QTest::newRow("service down") << QByteArray(R"({"serviceDown": true})") << false
                                  << QStringLiteral(
                                         "Error 503 checking the API key: The service is unavailable.")
                                  << Pauses{5s, 10s} << 0;
    // Each request has a token of its own, so waits longer than a token may live never fail.
    QTest::newRow("tokens refused after 2 s")
        << QByteArray(R"({"judgingDelaySeconds": 3, "tokenMaxAgeSeconds": 2})") << true
        << QStringLiteral("Stapling succeeded.") << Pauses{} << 1;
    // The first two requests are refused, so the client waits 5 s and 10 s and succeeds at the
    // third. The count of 1 shows that the retries left no second submission behind.
    QTest::newRow("server errors creating the submission") << QByteArray(
        R"({"judgingDelaySeconds": 0.3, "restFaults": [{"route": "create", "count": 2, "status": 503}]})")
                                                           << true << QStringLiteral("Stapling succeeded.")
                                                           << Pauses{5s, 10s} << 1;
    // The server's own figure of 30 s takes the place of the usual first wait of 5 s.
    QTest::newRow("rate limited upload") << QByteArray(
        R"({"judgingDelaySeconds": 0.3, "restFaults": [{"route": "upload", "count": 1, "status": 429,
            "retryAfterSeconds": 30}]})") << true
                                         << QStringLiteral("Stapling succeeded.") << Pauses{30s} << 1;
    QTest::newRow("upload stalls once")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "uploadStallAfterBytes": 1000})") << true
        << QStringLiteral("Stapling succeeded.") << Pauses{5s} << 1;
    // Three waits allow four attempts at the upload, so a fault that lasts for 9 requests outlives
    // them all. The submission had been created before, hence the 1.
    QTest::newRow("upload fails for good")
        << QByteArray(R"({"restFaults": [{"route": "upload", "count": 9, "status": 500}]})") << false
        << QStringLiteral("Error 500 uploading the file: We encountered an internal error.")
        << Pauses{5s, 10s, 20s} << 1;
    QTest::newRow("fresh submission unknown at first")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "freshSubmission404Count": 2})") << true
        << QStringLiteral("claiming they don't recognize the UUID") << Pauses{} << 1;
    // The log's presigned address has expired by the time it is fetched: the verdict stands, and
    // the refusal is told without the address.
    QTest::newRow("log address expired")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "logUrlLifetimeSeconds": 0})") << true
        << QStringLiteral("was not read: the server answered with status 403") << Pauses{} << 1;
    QTest::newRow("team not configured")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "teamNotConfigured": true})") << false
        << QStringLiteral("The team of this API key is not yet configured for notarization.") << Pauses{}
        << 1;
}

void TestRestSubmitSimulator::faults()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, notarized);
    QFETCH(QString, said);
    QFETCH(QList<std::chrono::milliseconds>, pauses);
    QFETCH(int, submissions);
    // Has to come before the client is replaced below, because the new job brings a client of its
    // own with the usual limits.
    QVERIFY(newJob(scenario));
    // A stalled upload is given up after a second instead of two minutes.
    ApiNotaryClient::Limits limits;
    limits.requests.uploadStallTimeout = 1s;
    TestJobs::setNotaryClient(job(),
        std::make_unique<ApiNotaryClient>(*m_fixture.context, m_fixture.context->apiKeySource(), limits));
    const QString item = makeSample(QStringLiteral("app"), false, QStringLiteral("Faulty"));
    const QByteArray before = treeHash(item);
    const qsizetype pausesBefore = m_clock.pauses().size();

    submitScripted(item);

    const QString failure = m_command->errorString.value_or(QString());
    // Reads as "(no error number) == notarized": the run must succeed exactly when the row says
    // so.
    QVERIFY2(!m_command->errorNumber == notarized, qPrintable(failure + logText()));
    QVERIFY2((notarized ? logText() : failure).contains(said), qPrintable(failure + logText()));
    // The clock still holds the pauses of earlier rows, so only those added since pausesBefore are
    // compared. The exact list also catches a retry too many or a wait of the wrong length.
    QCOMPARE(m_clock.pauses().mid(pausesBefore), pauses);
    QCOMPARE(submissionCount(), submissions);
    // A successful run moves the item into the notarized folder, while a failed one leaves it in
    // its place. Either way its contents must be what they were.
    const QString original = notarized
        ? parent() + QStringLiteral("/Faulty - Notarized/Faulty - Unmodified Original/Faulty.app")
        : item;
    QCOMPARE(treeHash(original), before);
    checkNoSecretLeaked();
}

void TestRestSubmitSimulator::inProgressForEverUntilCancelled()
{
    QVERIFY(newJob(R"({"neverJudge": true})"));
    const QString item = makeSample(QStringLiteral("app"), false, QStringLiteral("Slow"));
    const QByteArray before = treeHash(item);
    // submitScripted() cannot be used here: it waits for the answer, which in this scenario comes
    // only after the cancel.
    job().setCurrentCommand(m_command);
    job().setSuppressDialogs(true);
    TestJobs::scriptedSubmit(job(), QUrl::fromLocalFile(item));
    const qsizetype timersBefore = m_clock.timers().size();
    // At least four more timers must have been started, which shows that the job keeps on waiting
    // for a verdict and has not stopped after its first look.
    QTRY_VERIFY_WITH_TIMEOUT(m_clock.timers().size() > timersBefore + 3, runTimeoutMs);
    QCOMPARE(job().statusString(), JobContext::waitingStatus);

    TestJobs::doCancel(job());

    QTRY_COMPARE_WITH_TIMEOUT(m_command->answers, 1, runTimeoutMs);
    QVERIFY(m_fixture.waitUntilIdle());
    QVERIFY2(m_command->errorString->contains(QStringLiteral("The app has been uploaded")),
        qPrintable(*m_command->errorString));
    // A cancel after the upload does not undo it. The folder is therefore called "Submitted" and
    // not "Failed", and it keeps the request's ID, by which the submission can be looked up later.
    QVERIFY2(entries(parent()).contains(QStringLiteral("Slow - Submitted")),
        qPrintable(entries(parent()).join(QLatin1Char(','))));
    const QString folder = parent() + QStringLiteral("/Slow - Submitted");
    QVERIFY(!readFile(folder + QLatin1Char('/') + NotaryUpload::requestUUIDFileName).isEmpty());
    QCOMPARE(treeHash(item), before);
    QCOMPARE(submissionCount(), 1);
}

QTEST_MAIN(TestRestSubmitSimulator)
#include "tst_restsubmit_simulator.moc"
