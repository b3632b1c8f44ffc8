// Submissions through the notarytool client against an installed simulator root: a keychain
// profile saved by the job, an API key's file, a rejection that a script never sees as success,
// the stray lines notarytool may print, the automatic choice, and a missing profile that fails
// without trying another client.
#include "ManualClock.h"
#include "NotaryJobFixture.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "job/NotaryServices.h"
#include "job/NotaryUpload.h"
#include "job/NotarytoolProfileWorkflow.h"
#include "job/SettingsKeys.h"
#include "job/SubmissionLedger.h"
#include "job/TrustSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// Runs whole jobs the way a script would start them, then judges them by the script's answer, the
// log, the folders beside the item and the requests the service has stored. init() gives each test
// a job through newJob(), which also sets the notarytool defaults and a new m_command; a test that
// needs another scenario calls newJob() again. Credentials are saved next, the sample is made, and
// submitScripted() returns once the job has answered and is idle. Settings changed by a test must
// follow newJob(), which would overwrite them.
constexpr int runTimeoutMs = 180000;
const QString identity = QStringLiteral("Jane Doe (AB12CD34EF)");
const QString profileName = QStringLiteral("jane-notary");
const QString keyID = QStringLiteral("SIMKEY2X9R");
const QString issuerID = QStringLiteral("5a7e0c21-3f4b-4d8e-9c6a-1b2d3e4f5a6b");

// A file that cannot be opened reads as an empty string, so a caller that needs the content has to
// rule that out, as lookUpAndHistory() does.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Sorted by name, so a whole folder can be compared with a fixed list: "Bad - Failed" comes before
// "Bad.app" because a space sorts before a dot.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestNotarytoolSubmitSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void notarizedWithProfile_data();
    void notarizedWithProfile();
    void notarizedWithKeyFile();
    void invalidIsNeverSuccess();
    void automaticChoosesNotarytool();
    void missingProfileFailsWithoutFallingBack();
    void profileSavedByTheJob_data();
    void profileSavedByTheJob();
    void resumeKeepsTheSubmissionsClient();
    void lookUpAndHistory();

private:
    // The version defaults to 4; a test that simulates another altool passes the same number here
    // and in the scenario.
    bool newJob(const QByteArray &scenario, uint altoolVersion = 4);
    // Saves Jane's profile with notarytool, the password on its standard input.
    bool storeProfile() const;
    void submitScripted(const QString &item);
    QString makeSample(const QString &kind, bool isSigned, const QString &name) const
    {
        return m_fixture.makeSample(kind, isSigned, parent(), name);
    }
    QString parent() const { return m_fixture.workPath(QStringLiteral("items")); }
    QString logText() const { return m_fixture.job->contentsOfLog(); }
    JobContext &job() const { return *m_fixture.job; }
    // The service keeps one JSON file for each request, so this tells both that an upload arrived
    // and that it was not sent twice.
    int submissionCount() const
    {
        QDir requests(m_fixture.service->stateFolder() + QStringLiteral("/requests"));
        return int(requests.entryList({QStringLiteral("*.json")}, QDir::Files).size());
    }

    NotaryJobFixture m_fixture;
    // Shared with the job through setCurrentCommand(). A test that starts a second run needs a new
    // one, because the old one already holds its answer and the wait for a count of 1 would end at
    // once.
    std::shared_ptr<FakeScriptCommand> m_command;
    ManualClock m_clock;
};

void TestNotarytoolSubmitSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

// Runs before every row of a data-driven test too, so no row starts with the settings or command
// of the one before.
void TestNotarytoolSubmitSimulator::init()
{
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0.3})"));
}

// Qt Test calls this after a failed test as well, so a check that returns early still has its job
// torn down.
void TestNotarytoolSubmitSimulator::cleanup()
{
    m_fixture.tearDown();
}

bool TestNotarytoolSubmitSimulator::newJob(const QByteArray &scenario, uint altoolVersion)
{
    // Passed to the fixture, which applies it to the job's context. It captures nothing, since
    // identity is a constant of this file; one name stands for both the application and the
    // installer identity.
    const auto signingContext = [](TestContext &context) {
        context.createTaskMasters();
        context.setIdentities({identity});
        context.setInstallerIdentities({identity});
        context.setHasNotarytool(true);
    };
    if (!m_fixture.newJob(scenario, altoolVersion, {}, signingContext))
        return false;
    Defaults &settings = m_fixture.defaults->store;
    settings.setValue(SettingsKeys::detailedLogToFile, true);
    // The longest deadline allowed keeps a slow run from ending as overdue;
    // resumeKeepsTheSubmissionsClient() lowers it on purpose.
    settings.setValue(
        TrustSettings::notarizationDeadline, qint64(TrustSettings::maximumNotarizationDeadline.count()));
    // Names the client outright, so only automaticChoosesNotarytool() exercises the automatic
    // choice.
    settings.setValue(SettingsKeys::notaryService, QStringLiteral("notarytool"));
    settings.setValue(SettingsKeys::notarytoolProfile, profileName);
    m_fixture.window->answerAtOnce = true;
    TestJobs::setClock(job(), m_clock);
    m_command = std::make_shared<FakeScriptCommand>();
    return QDir().mkpath(parent());
}

// Runs the simulator root's own xcrun directly, not through the job, so the profile exists before
// the job asks for it. It uses the environment of the fixture's service and therefore has to come
// after newJob().
bool TestNotarytoolSubmitSimulator::storeProfile() const
{
    QProcess tool;
    tool.setProcessEnvironment(m_fixture.service->environment());
    tool.start(m_fixture.root() + QStringLiteral("/usr/bin/xcrun"),
        {QStringLiteral("notarytool"), QStringLiteral("store-credentials"), profileName,
            QStringLiteral("--apple-id"), NotaryJobFixture::appleID, QStringLiteral("--team-id"),
            QStringLiteral("AB12CD34EF")});
    tool.write("abcd-efgh-ijkl-mnop\n");
    // Ends the tool's input after the password line, so a tool that reads on gets an end of file
    // and does not wait. QProcess still delivers what was written before.
    tool.closeWriteChannel();
    // waitForFinished() is also false when the tool never started or ran out of time, so the exit
    // code counts only after a real end.
    return tool.waitForFinished(runTimeoutMs) && tool.exitCode() == 0;
}

// Returns void because the Qt Test macros inside it leave with a plain return. They leave only
// this helper, so callers still check the answer themselves.
void TestNotarytoolSubmitSimulator::submitScripted(const QString &item)
{
    job().setCurrentCommand(m_command);
    job().setSuppressDialogs(true);
    TestJobs::scriptedSubmit(job(), QUrl::fromLocalFile(item));
    QTRY_COMPARE_WITH_TIMEOUT(m_command->answers, 1, runTimeoutMs);
    // The answer alone does not show that the job has come to rest; waiting for idle as well means
    // folders and log are settled when the caller reads them.
    QVERIFY(m_fixture.waitUntilIdle());
}

// Accepted and stapled, whatever stray line notarytool prints around its JSON.
void TestNotarytoolSubmitSimulator::notarizedWithProfile_data()
{
    // The values of each row follow in the order of these columns. Plain string literals arrive as
    // QString, but the scenario has to be a QByteArray to match its column.
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("disk image") << QByteArray(R"({"judgingDelaySeconds": 0.3})") << "dmg"
                                << "Sample.dmg";
    QTest::newRow("application as zip, stray line before")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "notarytoolStrayLine": "before"})") << "app"
        << "My App.app";
    QTest::newRow("disk image, stray line after")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "notarytoolStrayLine": "after"})") << "dmg"
        << "Late.dmg";
}

void TestNotarytoolSubmitSimulator::notarizedWithProfile()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, kind);
    QFETCH(QString, name);
    // Replaces the job from init(), because the scenario comes from the row.
    QVERIFY(newJob(scenario));
    QVERIFY(storeProfile());
    // Only the app is made unsigned. The sample's name goes in without its extension: "My App.app"
    // gives "My App", and the kind "app" goes with the rest.
    const QString item = makeSample(kind, kind != QLatin1String("app"), QFileInfo(name).completeBaseName());
    const QByteArray before = treeHash(item);

    submitScripted(item);

    QVERIFY2(!m_command->errorNumber, qPrintable(m_command->errorString.value_or(QString()) + logText()));
    const QString base = QFileInfo(name).completeBaseName();
    const QString folder = parent() + QStringLiteral("/%1 - Notarized").arg(base);
    // The folder is the only entry left, so the item itself has moved into it. For "My App.app"
    // the untouched original is then at "My App - Notarized/My App - Unmodified Original/My
    // App.app".
    QCOMPARE(entries(parent()), QStringList{QFileInfo(folder).fileName()});
    QCOMPARE(treeHash(folder + QStringLiteral("/%1 - Unmodified Original/%2").arg(base, name)), before);
    const QString id = readFile(folder + QLatin1Char('/') + NotaryUpload::requestUUIDFileName);
    // Ties the ID kept beside the item to a request the service knows. A missing ID file gives an
    // empty id, and with it a path to "/.json", so the check fails then too.
    QVERIFY(QFile::exists(m_fixture.service->stateFolder() + QStringLiteral("/requests/%1.json").arg(id)));
    // A stray line around the JSON must not make the job upload a second time.
    QCOMPARE(submissionCount(), 1);
    QVERIFY2(logText().contains(QStringLiteral("Notarizing with notarytool, keychain profile jane-notary")),
        qPrintable(logText()));
    QVERIFY(logText().contains(QStringLiteral("Stapling succeeded.")));
    QVERIFY(!logText().contains(QStringLiteral("abcd-efgh-ijkl-mnop")));
}

// An API key's file, with no profile named: notarytool reads the key itself.
void TestNotarytoolSubmitSimulator::notarizedWithKeyFile()
{
    Defaults &settings = m_fixture.defaults->store;
    // newJob() has set a profile; it is taken away so that the key is the only credential left to
    // use.
    settings.remove(SettingsKeys::notarytoolProfile);
    settings.setValue(SettingsKeys::apiIssuerID, issuerID);
    settings.setValue(SettingsKeys::apiKeyID, keyID);
    // The file name carries the key ID, so this path and keyID change together.
    settings.setValue(
        SettingsKeys::apiKeyFile, m_fixture.root() + QStringLiteral("/sim/keys/AuthKey_SIMKEY2X9R.p8"));
    const QString item = makeSample(QStringLiteral("dmg"), true, QStringLiteral("Keyed"));

    submitScripted(item);

    QVERIFY2(!m_command->errorNumber, qPrintable(m_command->errorString.value_or(QString()) + logText()));
    QCOMPARE(entries(parent()), QStringList{QStringLiteral("Keyed - Notarized")});
    // The expected text stops after "from " because the path that follows depends on the simulator
    // root.
    QVERIFY2(logText().contains(QStringLiteral("Notarizing with notarytool, API key SIMKEY2X9R from ")),
        qPrintable(logText()));
}

// notarytool ends 0 for an Invalid verdict: the job still fails it, and the script gets an error.
void TestNotarytoolSubmitSimulator::invalidIsNeverSuccess()
{
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0.3, "forcedVerdict": "invalid"})"));
    QVERIFY(storeProfile());
    const QString item = makeSample(QStringLiteral("app"), false, QStringLiteral("Bad"));
    const QByteArray before = treeHash(item);

    submitScripted(item);

    QVERIFY(m_command->errorNumber);
    QVERIFY(!m_command->result || m_command->result->isNull());
    // errorString is read without a test of its own: the check of errorNumber has already left the
    // test if there was no error.
    QVERIFY2(m_command->errorString->contains(QStringLiteral("Status: Invalid")),
        qPrintable(*m_command->errorString));
    // Unlike a notarized item, a failed one stays where it was, with the "Failed" folder beside
    // it. The extra parentheses keep the macro from splitting the list at its comma.
    QCOMPARE(entries(parent()), (QStringList{QStringLiteral("Bad - Failed"), QStringLiteral("Bad.app")}));
    QCOMPARE(treeHash(item), before);
}

// With an altool Apple no longer takes submissions from, Automatic means Xcode's notarytool.
void TestNotarytoolSubmitSimulator::automaticChoosesNotarytool()
{
    // The major version is given twice, in the scenario and as the argument, and both have to say
    // 5.
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0.3, "altoolMajorVersion": 5})", 5));
    m_fixture.defaults->store.setValue(SettingsKeys::notaryService, QStringLiteral("automatic"));
    QVERIFY(storeProfile());
    // Checked before the run, so a wrong choice is told apart from a failed submission.
    QCOMPARE(job().resolvedService(), NotaryService::Notarytool);
    const QString item = makeSample(QStringLiteral("dmg"), true, QStringLiteral("Auto"));

    submitScripted(item);

    QVERIFY2(!m_command->errorNumber, qPrintable(m_command->errorString.value_or(QString()) + logText()));
    QCOMPARE(entries(parent()), QStringList{QStringLiteral("Auto - Notarized")});
    QVERIFY2(logText().contains(QStringLiteral(
                 "Notarizing with notarytool (chosen automatically), keychain profile jane-notary")),
        qPrintable(logText()));
}

// A profile notarytool does not have ends the run with notarytool's words: nothing is uploaded,
// and no other client is tried.
void TestNotarytoolSubmitSimulator::missingProfileFailsWithoutFallingBack()
{
    // storeProfile() is not called here, and it would save only jane-notary, so no profile has
    // this name.
    m_fixture.defaults->store.setValue(SettingsKeys::notarytoolProfile, QStringLiteral("ghost"));
    const QString item = makeSample(QStringLiteral("dmg"), true, QStringLiteral("Ghost"));

    submitScripted(item);

    QVERIFY(m_command->errorNumber);
    QVERIFY2(m_command->errorString->contains(
                 QStringLiteral("No Keychain password item found for profile: ghost")),
        qPrintable(*m_command->errorString));
    QCOMPARE(submissionCount(), 0);
    QVERIFY(!logText().contains(QStringLiteral("altool")));
    // The item is still at its first path; a notarized one would have been moved into its folder.
    QVERIFY(QFile::exists(item));
}

// store-credentials run by the job: checked with the service, the password given on standard
// input and never written anywhere; only a saved profile becomes the setting.
void TestNotarytoolSubmitSimulator::profileSavedByTheJob_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("teamID");
    QTest::addColumn<QString>("said"); // empty: saved
    QTest::newRow("saved") << "abcd-efgh-ijkl-mnop"
                           << "AB12CD34EF" << QString();
    QTest::newRow("wrong password") << "wxyz-wxyz-wxyz-wxyz"
                                    << "AB12CD34EF"
                                    << "HTTP status code: 401";
    // The password is the right one here, so the 403 comes from the team alone; in the row before,
    // the team is right and the password brings the 401.
    QTest::newRow("a team not the account's") << "abcd-efgh-ijkl-mnop"
                                              << "ZZ99YY88XX"
                                              << "HTTP status code: 403";
    QTest::newRow("malformed team, never sent") << "abcd-efgh-ijkl-mnop"
                                                << "ab12"
                                                << "A team ID is ten";
}

void TestNotarytoolSubmitSimulator::profileSavedByTheJob()
{
    QFETCH(QString, password);
    QFETCH(QString, teamID);
    QFETCH(QString, said);
    Defaults &settings = m_fixture.defaults->store;
    // Clears the name newJob() has set, so that an empty setting after a failed row shows that
    // nothing was saved.
    settings.remove(SettingsKeys::notarytoolProfile);
    // Gives each row a profile of its own, so one row cannot pass on a profile saved by another.
    // Every run of characters other than a to z becomes one hyphen: "wrong password" gives
    // "saved-wrong-password", and "a team not the account's" gives
    // "saved-a-team-not-the-account-s".
    const QString profile = QStringLiteral("saved-")
        + QString::fromLatin1(QTest::currentDataTag())
              .replace(QRegularExpression(QStringLiteral("[^a-z]+")), QStringLiteral("-"));
    job().setCurrentCommand(m_command);
    job().setSuppressDialogs(true);
    NotarytoolProfileWorkflow::store(job(), {profile, NotaryJobFixture::appleID, teamID, password});
    QTRY_COMPARE_WITH_TIMEOUT(m_command->answers, 1, runTimeoutMs);
    QVERIFY(m_fixture.waitUntilIdle());

    const QString written =
        logText() + readFile(m_fixture.defaults->dir.filePath(QStringLiteral("defaults.plist")));
    // Stands before the branch so that it holds for refused passwords as well as for the saved
    // one.
    QVERIFY(!written.contains(password));
    if (!said.isEmpty()) {
        QVERIFY(m_command->errorNumber);
        QVERIFY2(m_command->errorString->contains(said), qPrintable(*m_command->errorString));
        QCOMPARE(settings.stringValue(SettingsKeys::notarytoolProfile), QString());
        return;
    }
    QVERIFY2(!m_command->errorNumber, qPrintable(m_command->errorString.value_or(QString())));
    QCOMPARE(m_command->result->toString(), profile);
    QCOMPARE(settings.stringValue(SettingsKeys::notarytoolProfile), profile);

    // The saved profile notarizes.
    m_command = std::make_shared<FakeScriptCommand>();
    // No storeProfile() here: the run has only the profile and the setting that the job has just
    // written.
    const QString item = makeSample(QStringLiteral("dmg"), true, QStringLiteral("Saved"));
    submitScripted(item);
    QVERIFY2(!m_command->errorNumber, qPrintable(m_command->errorString.value_or(QString()) + logText()));
    QCOMPARE(entries(parent()), QStringList{QStringLiteral("Saved - Notarized")});
}

// A submission past its deadline is resumed with the client and credentials that made it, even
// after the window chose another client meanwhile.
void TestNotarytoolSubmitSimulator::resumeKeepsTheSubmissionsClient()
{
    // The ledger lies at a standard path and keeps finished submissions, so entries of earlier
    // tests would spoil the count of 1 below.
    QFile::remove(SubmissionLedger::standardPath());
    QVERIFY(newJob(R"({"judgingDelaySeconds": 2})"));
    // Overrides the maximum from newJob(), so the run gives up waiting while the service still
    // goes on to a verdict.
    m_fixture.defaults->store.setValue(TrustSettings::notarizationDeadline, 60);
    QVERIFY(storeProfile());
    const QString item = makeSample(QStringLiteral("dmg"), true, QStringLiteral("Later"));

    submitScripted(item);

    // The script gets an error although nothing was rejected; the submission stays in the ledger,
    // from where it can be resumed.
    QCOMPARE(m_command->errorNumber, std::optional<int>(1550));
    const Result<QList<SubmissionEntry>> recorded = SubmissionLedger().entries();
    QVERIFY(recorded && recorded->size() == 1);
    const SubmissionEntry entry = recorded->first();
    QCOMPARE(entry.client, QStringLiteral("notarytool"));
    QCOMPARE(entry.credentialKind(), QStringLiteral("profile"));
    QCOMPARE(entry.credentialName(), profileName);
    QCOMPARE(m_fixture.verdict(entry.id), QStringLiteral("success"));

    // The job's choice now differs from entry.client, so a resume that followed the choice would
    // turn to altool instead of the recorded client.
    job().setServiceChoice(NotaryService::Altool);
    m_command = std::make_shared<FakeScriptCommand>();
    job().setCurrentCommand(m_command);
    job().setSuppressDialogs(true);
    // Only the ID is passed; the item, its folder and the credentials have to be found from what
    // was recorded.
    TestJobs::scriptedResume(job(), entry.id);
    QTRY_COMPARE_WITH_TIMEOUT(m_command->answers, 1, runTimeoutMs);
    QVERIFY(m_fixture.waitUntilIdle());

    QVERIFY2(!m_command->errorNumber, qPrintable(m_command->errorString.value_or(QString()) + logText()));
    QCOMPARE(entries(parent()), QStringList{QStringLiteral("Later - Notarized")});
    // Read through a newly made ledger, so the state must have been stored and not just held by
    // the job.
    QCOMPARE(SubmissionLedger().find(entry.id).value()->state, SubmissionStates::notarized);
}

// The look-ups go through notarytool too: info of the last upload, the history, and no team to
// choose.
void TestNotarytoolSubmitSimulator::lookUpAndHistory()
{
    QVERIFY(storeProfile());
    const QString item = makeSample(QStringLiteral("dmg"), true, QStringLiteral("Look"));
    // Set before submitScripted() hands the command to the job. Without the staple the run ends in
    // "Look - Submitted", which is where the ID is read from.
    m_command->arguments.insert(QStringLiteral("skippingStapling"), true);
    submitScripted(item);
    QVERIFY2(!m_command->errorNumber, qPrintable(logText()));
    const QString id =
        readFile(parent() + QStringLiteral("/Look - Submitted/") + NotaryUpload::requestUUIDFileName);
    // An empty id would make the searches below match a bare "RequestUUID: " or "id: ", so it is
    // ruled out first.
    QVERIFY(!id.isEmpty());

    TestJobs::doInfoForUUIDOfLastUpload(job());
    // No new command is set for this look-up, so its end is seen from the job: neither busy nor
    // with background tasks left.
    QTRY_VERIFY_WITH_TIMEOUT(!job().isBusy() && job().runningBackgroundTasks() == 0, runTimeoutMs);
    QVERIFY2(logText().contains(QStringLiteral("RequestUUID: %1").arg(id)), qPrintable(logText()));
    QVERIFY(logText().contains(QStringLiteral("Notarizing with notarytool, keychain profile jane-notary")));

    auto history = std::make_shared<FakeScriptCommand>();
    job().setCurrentCommand(history);
    job().setSuppressDialogs(true);
    TestJobs::fetchHistory(job(), 0, false);
    QTRY_COMPARE_WITH_TIMEOUT(history->answers, 1, runTimeoutMs);
    QVERIFY2(!history->errorNumber, qPrintable(history->errorString.value_or(QString())));
    const QString page = history->result->toString();
    // Both the ID and the file name must be on the page, so the entry is the upload made above.
    QVERIFY2(
        page.contains(QStringLiteral("id: %1").arg(id)) && page.contains(QStringLiteral("name: Look.dmg")),
        qPrintable(page));
    // A value here means that there is no list of teams to offer, and its title tells why: the
    // credentials already settle the team.
    const std::optional<ProvidersUnavailable> chooser = job().notaryClient().providersUnavailable();
    QVERIFY(chooser && chooser->title == QStringLiteral("Team Comes from the Credentials"));
}

// Unlike the matrix tests' guiless main, this one makes a GUI application when the Qt GUI or
// Widgets module is linked.
QTEST_MAIN(TestNotarytoolSubmitSimulator)
#include "tst_notarytoolsubmit_simulator.moc"
