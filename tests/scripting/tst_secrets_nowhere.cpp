// The keychain password and the API key's private key never leave their places: after every
// workflow a script can run (submissions with an Apple ID and with an API key from its file or the
// keyring, Staple Only, the history, the provider list, the credentials test), the settings file,
// every file in the test's folders (the logs among them), the argument list and environment of
// every tool started, everything said on the test's session bus and the application's standard
// error are searched for them.
#include "BusRecording.h"
#include "JobTestDoubles.h"
#include "LaunchRecording.h"
#include "ScriptingFixture.h"
#include "SecretScan.h"
#include "SimulatorService.h"
#include "StandardErrorCapture.h"
#include "Succeeded.h"
#include "TestJobs.h"
#include "app/AppDelegate.h"
#include "gui/JobWindows.h"
#include "job/ApiKeyImport.h"
#include "job/CredentialStore.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"

#include <QStandardPaths>
#include <QtTest>

namespace {
const QString docInterface = QStringLiteral("org.kestrane.Kestrane.Document");
// The ID names the key file in simulatorKeyFile(), is set as AEAPIKeyID and is what the key is
// stored under for the keyring rows, so all of these must agree.
const QString simulatorKeyID = QStringLiteral("SIMKEY2X9R");
const QString simulatorIssuer = QStringLiteral("5a7e0c21-3f4b-4d8e-9c6a-1b2d3e4f5a6b");
// The identity's team, AB12CD34EF, is the WWDRTeamID of the scenario's only team; change them
// together.
const QString janeDoe = QStringLiteral("Jane Doe (AB12CD34EF)");
// The app-specific password of the keychain item the settings name; only the simulated altool
// ever reads it.
const QByteArray password = "zq7x-secr-etpw-d4k9";
// The password stands here twice, for the keychain item and for the account, and both must equal
// the constant above: the searches look for that constant, so a differing copy could pass through
// unnoticed. The item's name is what AEAppPassword is set to.
const QByteArray scenario = R"({"judgingDelaySeconds": 0,
    "keychain": {"passwords": [
        {"name": "notary-password", "account": "jane@example.com", "password": "zq7x-secr-etpw-d4k9"}]},
    "accounts": [{"appleID": "jane@example.com", "password": "zq7x-secr-etpw-d4k9", "teams": [
        {"ProviderName": "Jane Doe", "ProviderShortname": "JaneDoeAB12", "PublicID": "69a6de7a-1111-47e3-e053-5b8c7c11a4d1",
         "WWDRTeamID": "AB12CD34EF"}]}]})";

// With the key ID above this gives root/sim/keys/AuthKey_SIMKEY2X9R.p8, which can be read only
// once initTestCase() has installed the root.
QString simulatorKeyFile()
{
    return ScriptingFixture::root() + QStringLiteral("/sim/keys/AuthKey_%1.p8").arg(simulatorKeyID);
}

// A file that cannot be opened reads as empty, which lets stapleOnly() poll for a record that may
// not be there yet.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Puts an error in words for the failure messages; a reply without arguments gives an empty
// string.
QString replyText(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                      : QStringLiteral("error: ") + reply.errorMessage();
}
} // namespace

// Each data row runs between its own init() and cleanup(): init() starts the recordings and a
// fresh application, the test drives one workflow through it, and cleanup() makes the actual
// search. A new workflow therefore needs only a test that proves the workflow ran; the search for
// secrets comes by itself.
class tst_secrets_nowhere : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void submitWithAppleID_data();
    void submitWithAppleID();
    void submitWithApiKey_data();
    void submitWithApiKey();
    void stapleOnly();
    void history_data();
    void history();
    void providers();
    void credentialsTest_data();
    void credentialsTest();

private:
    void useAppleID();
    void useApiKey(bool fromKeyring);
    // A scripted call's answer, failing the test when it is an error.
    QString answerOf(const QDBusMessage &reply);

    // Filled once in initTestCase() and used by every cleanup().
    SecretScan m_secrets;
    std::unique_ptr<ScriptingFixture> m_app;
    std::unique_ptr<BusRecording> m_bus;
    std::unique_ptr<LaunchRecording> m_launches;
    std::unique_ptr<StandardErrorCapture> m_standardError;
};

void tst_secrets_nowhere::initTestCase()
{
    // Skipping here skips every test of the class, since without the monitor the bus could not be
    // searched.
    if (!BusRecording::isAvailable())
        QSKIP("needs dbus-monitor");
    QString error;
    QVERIFY2(ScriptingFixture::installRoot(&error), qPrintable(error));
    // The key is read from the installed simulator root, so this has to follow installRoot().
    QFile key(simulatorKeyFile());
    QVERIFY(key.open(QIODevice::ReadOnly));
    m_secrets.addSecret(QStringLiteral("the keychain password"), password);
    m_secrets.addPemKey(QStringLiteral("the API private key"), key.readAll());
}

void tst_secrets_nowhere::cleanupTestCase()
{
    ScriptingFixture::removeRoot();
}

void tst_secrets_nowhere::init()
{
    // The bus recording comes first and is waited for, so that the application's launch and the
    // first calls to it are heard too.
    m_bus = std::make_unique<BusRecording>();
    QVERIFY(m_bus->waitUntilRecording());
    m_app = std::make_unique<ScriptingFixture>();
    QString error;
    QVERIFY2(m_app->setUp(true, &error), qPrintable(error));
    // The accounts and the keychain item have to be in the service before the application starts
    // working with them.
    QVERIFY(ScriptingFixture::service().loadScenario(scenario));
    QVERIFY(m_app->launch());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(ScriptingFixture::service().port());
    m_app->defaults().setValue(SettingsKeys::notaryAPIBaseURL, base + QStringLiteral("/notary/v2/"));
    m_app->defaults().setValue(SettingsKeys::notaryUploadBaseURL, base + QStringLiteral("/s3/"));
    m_app->defaults().setValue(SettingsKeys::detailedLogToFile, true);
    // This recording and the next start once the application is up, so they hold what the workflow
    // itself launches and prints, not what happened during the launch.
    m_launches = std::make_unique<LaunchRecording>();
    m_standardError = std::make_unique<StandardErrorCapture>();
    QVERIFY(m_standardError->isActive());
}

// Every place a secret could end up, searched after each workflow.
void tst_secrets_nowhere::cleanup()
{
    // Without a fixture init() stopped at the bus recording, and there is no work folder to
    // search.
    if (!m_app)
        return;
    // Leaks are gathered from all places before anything is checked, so one failure names every
    // place at once.
    QStringList leaks;
    const QStringList folders{m_app->work(), QDir::homePath(),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)};
    int filesRead = 0;
    for (const QString &folder : folders)
        leaks += m_secrets.leaksInFiles(folder, {}, &filesRead);
    const QByteArray launches = m_launches->text();
    leaks += m_secrets.leaksIn(launches, QStringLiteral("a tool's argument list or environment"));
    // Kept in a local because the last check still needs it after m_bus is gone.
    const QByteArray traffic = m_bus->text();
    leaks += m_secrets.leaksIn(traffic, QStringLiteral("the session bus"));
    const QByteArray standardError = m_standardError->text();
    leaks += m_secrets.leaksIn(standardError, QStringLiteral("standard error"));
    // Everything is torn down before the checks, because a failing QVERIFY2 returns at once and
    // would leave the recordings and the application to the next init().
    m_standardError.reset();
    // This must be gone before init() makes the next one: assigning over a live recording would
    // construct the new one first, and the old one's destructor would then uninstall the new
    // observer.
    m_launches.reset();
    m_app.reset();
    m_bus.reset();
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    // The searches saw something: the settings file, the calls on the bus.
    QVERIFY(filesRead > 0);
    // A substring match, so member=GetAll counts as well.
    QVERIFY(traffic.contains("member=Get") || traffic.contains("member=Set"));
}

void tst_secrets_nowhere::useAppleID()
{
    QCOMPARE(errorNumber(m_app->setApp(QStringLiteral("AENotaryService"), QStringLiteral("altool"))), -1);
    QCOMPARE(errorNumber(
                 m_app->setApp(QStringLiteral("AEAppleID"), QStringList{QStringLiteral("jane@example.com")})),
        -1);
    // Only the item's name passes through the script call, never the password, so a password found
    // on the bus is a real leak.
    QCOMPARE(errorNumber(m_app->setApp(
                 QStringLiteral("AEAppPassword"), QStringList{QStringLiteral("notary-password")})),
        -1);
    QCOMPARE(errorNumber(m_app->setApp(QStringLiteral("AEActiveIdentity"), QStringList{janeDoe})), -1);
}

// Sets up the same key in one of two ways: by the path of its file, or from a credential store
// with no file named. A failed check here marks the test as failed but returns only from this
// helper.
void tst_secrets_nowhere::useApiKey(bool fromKeyring)
{
    QCOMPARE(errorNumber(m_app->setApp(QStringLiteral("AENotaryService"), QStringLiteral("api"))), -1);
    QCOMPARE(errorNumber(m_app->setApp(QStringLiteral("AEAPIIssuerID"), QStringList{simulatorIssuer})), -1);
    QCOMPARE(errorNumber(m_app->setApp(QStringLiteral("AEAPIKeyID"), QStringList{simulatorKeyID})), -1);
    QCOMPARE(errorNumber(m_app->setApp(QStringLiteral("AEActiveIdentity"), QStringList{janeDoe})), -1);
    if (!fromKeyring) {
        QCOMPARE(
            errorNumber(m_app->setApp(QStringLiteral("AEAPIKeyFile"), QStringList{simulatorKeyFile()})), -1);
        return;
    }
    // The context takes ownership of the store; the plain pointer is kept just to put the key into
    // it below, and stays valid as long as the context keeps that store.
    auto *store = new InMemoryCredentialStore;
    m_app->delegate().windows().context().setCredentialStore(std::unique_ptr<CredentialStore>(store));
    QVERIFY(succeeded(ApiKeyImport::storeKey(*store, simulatorKeyID, simulatorKeyFile())));
    ApiKeyImport::useStoredKey(m_app->defaults(), simulatorKeyID);
    // An empty list shows that no key file is set, so the keyring rows cannot quietly work from
    // the file.
    QCOMPARE(m_app->appValue(QStringLiteral("AEAPIKeyFile")), QVariant(QStringList()));
}

// An error is logged and becomes an empty string, which matches none of the texts the callers
// expect, so it is their check that fails.
QString tst_secrets_nowhere::answerOf(const QDBusMessage &reply)
{
    const QString text = replyText(reply);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning("%s", qPrintable(text));
    return reply.type() == QDBusMessage::ReplyMessage ? text : QString();
}

void tst_secrets_nowhere::submitWithAppleID_data()
{
    QTest::addColumn<bool>("diskImage");
    QTest::newRow("zip") << false;
    QTest::newRow("disk image") << true;
}

void tst_secrets_nowhere::submitWithAppleID()
{
    QFETCH(bool, diskImage);
    useAppleID();
    // The sample is an application in both rows; this setting alone tells them apart.
    QCOMPARE(errorNumber(m_app->setApp(QStringLiteral("AECreateDMG"), diskImage)), -1);
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Private"));
    const QDBusMessage reply =
        m_app->callApplication(QStringLiteral("SubmitForNotarizing"), {app, QVariantMap()});
    // The answer holds the finished copy's path, so finding "Notarized" in it shows that the whole
    // workflow ran before cleanup() searches.
    QVERIFY2(answerOf(reply).contains(QStringLiteral("Private - Notarized")), qPrintable(replyText(reply)));
    // altool was told where the password is, never the password.
    QVERIFY(m_launches->text().contains("@keychain:notary-password"));
}

void tst_secrets_nowhere::submitWithApiKey_data()
{
    QTest::addColumn<bool>("fromKeyring");
    QTest::newRow("key file") << false;
    QTest::newRow("keyring") << true;
}

// Both rows expect the same result, so only the origin of the key differs between them.
void tst_secrets_nowhere::submitWithApiKey()
{
    QFETCH(bool, fromKeyring);
    useApiKey(fromKeyring);
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Keyed"));
    const QDBusMessage reply =
        m_app->callApplication(QStringLiteral("SubmitForNotarizing"), {app, QVariantMap()});
    QVERIFY2(answerOf(reply).contains(QStringLiteral("Keyed - Notarized")), qPrintable(replyText(reply)));
    // An empty recording would make the search of arguments and environments pass without having
    // looked at anything.
    QVERIFY(!m_launches->programs().isEmpty());
}

// Staple Only needs a submission that was accepted but not stapled: the test submits without
// stapling, waits for the verdict, then staples the copy that the submission returned.
void tst_secrets_nowhere::stapleOnly()
{
    useAppleID();
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Stapled"));
    const QVariantMap skipping{{QStringLiteral("skippingStapling"), true}};
    const QDBusMessage submitted =
        m_app->callApplication(QStringLiteral("SubmitForNotarizing"), {app, skipping});
    const QString copy = answerOf(submitted);
    QVERIFY2(copy.contains(QStringLiteral("Stapled - Submitted")), qPrintable(replyText(submitted)));
    // The service judges the upload on its own time: its record says when.
    QFile requestFile(QFileInfo(copy).path() + QStringLiteral("/RequestUUID.txt"));
    QVERIFY(requestFile.open(QIODevice::ReadOnly));
    // The file beside the copy holds the request's ID, which names the service's record: ID abc
    // gives requests/abc.json. Trimming keeps a line end out of the file name.
    const QString record = ScriptingFixture::service().stateFolder()
        + QStringLiteral("/requests/%1.json").arg(QString::fromUtf8(requestFile.readAll()).trimmed());
    // The quotes are part of the search, so only the whole JSON string counts. The record is
    // reread until it matches or 60 seconds pass.
    QVERIFY2(QTest::qWaitFor(
                 [&record] { return readFile(record).contains(QStringLiteral("\"Accepted\"")); }, 60000),
        qPrintable(record + readFile(record)));
    // From here the recording holds only what StapleOnly starts, so the xcrun found below cannot
    // come from the submission; cleanup() too sees only these launches.
    m_launches->clear();
    const QDBusMessage stapled = m_app->callApplication(QStringLiteral("StapleOnly"), {copy, QVariantMap()});
    QVERIFY2(
        answerOf(stapled).contains(QStringLiteral("Stapled - Notarized")), qPrintable(replyText(stapled)));
    QVERIFY(m_launches->programs().contains("/usr/bin/xcrun"));
}

void tst_secrets_nowhere::history_data()
{
    QTest::addColumn<QString>("service");
    QTest::newRow("altool") << QStringLiteral("altool");
    QTest::newRow("api") << QStringLiteral("api");
}

void tst_secrets_nowhere::history()
{
    QFETCH(QString, service);
    if (service == QLatin1String("api"))
        useApiKey(false);
    else
        useAppleID();
    const QDBusMessage reply = m_app->callApplication(QStringLiteral("FetchHistory"), {QVariantMap()});
    // What the history contains does not matter here; a proper reply shows that the service was
    // asked and that there is something to search.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
}

// The provider list is the window's: a window stand-in is given to a scripted document's job.
void tst_secrets_nowhere::providers()
{
    useAppleID();
    m_app->delegate().windows().context().setAltoolVersionNumber(4); // as the launch finds Xcode's
    const QString document = m_app->makeDocument();
    QVERIFY(!document.isEmpty());
    const QList<MainWinController *> jobs = m_app->delegate().windows().orderedPseudoDocuments();
    // The document just made must be the only one, or first() might be another document's job.
    QCOMPARE(jobs.size(), 1);
    JobContext &job = *TestJobs::asJob(jobs.first());
    FakeJobWindow window;
    // The window lives on this function's stack while the job lives until cleanup(), which is why
    // the job is detached from it at the end.
    TestJobs::setWindow(job, &window);
    TestJobs::doListProviderShortnames(job);
    // When the job shows an alert instead of the provider sheet, the message carries the alert's
    // title and the job's log.
    QVERIFY2(window.providerSheet, qPrintable(window.sheets.value(0).title + job.contentsOfLog()));
    // Either the chooser or a message ends the waiting; the macro runs the event loop meanwhile,
    // so the tool's answer can arrive.
    QTRY_VERIFY_WITH_TIMEOUT(window.providerSheet->page != FakeJobWindow::ProviderSheet::waitingPage, 60000);
    // Code 0 is Cancel, so no provider is chosen, and the job has to find its way back to ready.
    window.answerProviderSheet(0);
    QTRY_COMPARE_WITH_TIMEOUT(job.statusString(), JobContext::readyStatus, 60000);
    TestJobs::setWindow(job, nullptr);
    // Shows that altool was really run for the list, so its arguments and environment were there
    // to search.
    QVERIFY(m_launches->text().contains("--list-providers"));
}

void tst_secrets_nowhere::credentialsTest_data()
{
    QTest::addColumn<QString>("service");
    QTest::newRow("altool") << QStringLiteral("altool");
    QTest::newRow("api key file") << QStringLiteral("api");
    // "keyring" is no value of AENotaryService: useApiKey() sets "api" for this row too, and the
    // word only picks where the key comes from.
    QTest::newRow("api keyring") << QStringLiteral("keyring");
}

void tst_secrets_nowhere::credentialsTest()
{
    QFETCH(QString, service);
    if (service == QLatin1String("altool"))
        useAppleID();
    else
        useApiKey(service == QLatin1String("keyring"));
    QCOMPARE(answerOf(m_app->callApplication(QStringLiteral("TestNotaryCredentials"))), QStringLiteral("ok"));
}

QTEST_MAIN(tst_secrets_nowhere)
#include "tst_secrets_nowhere.moc"
