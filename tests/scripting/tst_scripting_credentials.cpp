// The notary service's settings and the credentials test, as a script reaches them, and where an
// API key's private key must never appear.

#include "BusRecording.h"
#include "ScriptingFixture.h"
#include "SimulatorService.h"
#include "Succeeded.h"
#include "app/AppDelegate.h"
#include "gui/JobWindows.h"
#include "job/ApiKeyImport.h"
#include "job/CredentialStore.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {
const QString appPath = QStringLiteral("/org/kestrane/Kestrane");
const QString appInterface = QStringLiteral("org.kestrane.Kestrane.Application");
// This id is part of the key's file name and of its keyring entry, AuthKey_SIMKEY2X9R, so it has
// to match the key file that initTestCase looks for.
const QString simulatorKeyID = QStringLiteral("SIMKEY2X9R");
const QString simulatorIssuer = QStringLiteral("5a7e0c21-3f4b-4d8e-9c6a-1b2d3e4f5a6b");

// The root is asked for at call time, not during static initialization, because it is installed in
// initTestCase. With the id above the path ends in /sim/keys/AuthKey_SIMKEY2X9R.p8.
QString simulatorKeyFile()
{
    return ScriptingFixture::root() + QStringLiteral("/sim/keys/AuthKey_%1.p8").arg(simulatorKeyID);
}

// The lines of a PEM key between its header and footer: what would show if the key leaked.
QList<QByteArray> keyBodyLines(const QByteArray &pem)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : pem.split('\n')) {
        // A PEM file that ends in a newline splits into a last, empty piece. That piece must go,
        // since an empty array counts as contained in whatever is searched and would fail every
        // check. Header and footer go because they say nothing about the key itself.
        if (!line.isEmpty() && !line.startsWith("-----"))
            lines.append(line);
    }
    return lines;
}
} // namespace

// Each test function and each data row runs against its own launched fixture, whose notary
// addresses point at the local simulator. The settings test goes through the scripting properties,
// while the credentials test writes the defaults directly and then calls TestNotaryCredentials.
// The last test takes both ways of supplying a key, the keyring and a file, then searches folders
// and recorded bus traffic for lines of that key. The installed root is shared by all of them,
// from initTestCase to cleanupTestCase.
class tst_scripting_credentials : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void settings_data();
    void settings();
    void testNotaryCredentials_data();
    void testNotaryCredentials();
    void privateKeyNeverLeaves();

private:
    // Made anew in init and destroyed in cleanup, so a row does not work on the fixture object of
    // the row before it.
    std::unique_ptr<ScriptingFixture> m_app;
};

void tst_scripting_credentials::initTestCase()
{
    QString error;
    QVERIFY2(ScriptingFixture::installRoot(&error), qPrintable(error));
    // A missing key file would turn up later as puzzling refusals in several rows. Failing here
    // stops the run before the first test function.
    QVERIFY(QFileInfo(simulatorKeyFile()).isFile());
}

void tst_scripting_credentials::cleanupTestCase()
{
    ScriptingFixture::removeRoot();
}

void tst_scripting_credentials::init()
{
    m_app = std::make_unique<ScriptingFixture>();
    QString error;
    QVERIFY2(m_app->setUp(true, &error), qPrintable(error));
    QVERIFY(m_app->launch());
    // The port is asked of the running service, so this has to follow setUp. Both notary addresses
    // share this loopback base, which keeps the test's requests on this machine.
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(ScriptingFixture::service().port());
    m_app->defaults().setValue(SettingsKeys::notaryAPIBaseURL, base + QStringLiteral("/notary/v2/"));
    m_app->defaults().setValue(SettingsKeys::notaryUploadBaseURL, base + QStringLiteral("/s3/"));
}

void tst_scripting_credentials::cleanup()
{
    // Qt Test calls this after a failed test function too, so the fixture is gone before the next
    // init builds another.
    m_app.reset();
}

// A row gives the value written, the error number expected and what the property must read
// afterwards. The last two are separate because a refused value must also be shown not to have
// stuck.
void tst_scripting_credentials::settings_data()
{
    QTest::addColumn<QString>("property");
    // A QVariant lets one table hold both shapes: the service is a plain string, while the other
    // properties take a list of at most one string.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("error"); // -1: accepted
    QTest::addColumn<QVariant>("readBack");
    const QString keyFile = simulatorKeyFile();
    // An empty list is how a script says that a value is missing. Writing it is accepted, and
    // reading it back gives an empty list again.
    const QStringList none;

    QTest::newRow("service api") << "AENotaryService" << QVariant(QStringLiteral("api")) << -1
                                 << QVariant(QStringLiteral("api"));
    // The refused name leaves the setting at automatic, where it stood before the write.
    QTest::newRow("service unknown") << "AENotaryService" << QVariant(QStringLiteral("transporter")) << 6
                                     << QVariant(QStringLiteral("automatic"));
    QTest::newRow("service notarytool") << "AENotaryService" << QVariant(QStringLiteral("notarytool")) << -1
                                        << QVariant(QStringLiteral("notarytool"));
    QTest::newRow("issuer") << "AEAPIIssuerID" << QVariant(QStringList{simulatorIssuer}) << -1
                            << QVariant(QStringList{simulatorIssuer});
    QTest::newRow("key id missing") << "AEAPIKeyID" << QVariant(none) << -1 << QVariant(none);
    QTest::newRow("notarytool profile")
        << "AENotarytoolProfile" << QVariant(QStringList{QStringLiteral("ci-notary")}) << -1
        << QVariant(QStringList{QStringLiteral("ci-notary")});
    QTest::newRow("notarytool profile missing")
        << "AENotarytoolProfile" << QVariant(none) << -1 << QVariant(none);
    QTest::newRow("key file path") << "AEAPIKeyFile" << QVariant(QStringList{keyFile}) << -1
                                   << QVariant(QStringList{keyFile});
    // A file URL is accepted but turned into a local path, so the read-back differs from the value
    // written.
    QTest::newRow("key file URL") << "AEAPIKeyFile"
                                  << QVariant(QStringList{QUrl::fromLocalFile(keyFile).toString()}) << -1
                                  << QVariant(QStringList{keyFile});
    // This row and the two after it are refused with error 6 and leave the property empty: a path
    // must be absolute, must exist and must name a file. The root folder in the last row meets the
    // first two conditions and fails the third.
    QTest::newRow("key file relative")
        << "AEAPIKeyFile" << QVariant(QStringList{QStringLiteral("AuthKey.p8")}) << 6 << QVariant(none);
    QTest::newRow("key file absent") << "AEAPIKeyFile"
                                     << QVariant(QStringList{keyFile + QStringLiteral(".gone")}) << 6
                                     << QVariant(none);
    QTest::newRow("key file a folder")
        << "AEAPIKeyFile" << QVariant(QStringList{ScriptingFixture::root()}) << 6 << QVariant(none);
}

void tst_scripting_credentials::settings()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(int, error);
    QFETCH(QVariant, readBack);
    const QDBusMessage reply = m_app->setApp(property, value);
    // errorNumber gives -1 for a reply without an error, which is what the accepted rows carry.
    QCOMPARE(errorNumber(reply), error);
    QCOMPARE(m_app->appValue(property), readBack);
}

// The numbers tell a missing entry from a refused one. No Apple ID is 1100 and no key id is 1500,
// while an unknown keychain item and an unknown key id both give 1501.
void tst_scripting_credentials::testNotaryCredentials_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("appleID");
    QTest::addColumn<QString>("keychainItem");
    QTest::addColumn<QString>("apiKeyID");
    QTest::addColumn<int>("error"); // -1: "ok"
    QTest::addColumn<QString>("text"); // how the error's text starts

    const QString jane = QStringLiteral("jane@example.com");
    const QString item = QStringLiteral("notary-password");
    QTest::newRow("altool accepted") << "altool" << jane << item << QString() << -1 << QString();
    QTest::newRow("altool without Apple ID") << "altool" << QString() << item << QString() << 1100
                                             << QStringLiteral("You need to enter your Apple ID.");
    QTest::newRow("altool unknown keychain item")
        << "altool" << jane << QStringLiteral("no-such-item") << QString() << 1501
        << QStringLiteral("Invalid Apple ID, or invalid key for app-specific password in login keychain.");
    // Neither Apple ID nor keychain item is set here, so acceptance shows that the api service
    // does without them. The two failing api rows do set them, which leaves the key id as the
    // cause.
    QTest::newRow("api accepted") << "api" << QString() << QString() << simulatorKeyID << -1 << QString();
    // No text is given for this row, so the error number alone decides.
    QTest::newRow("api with a key id the service does not know")
        << "api" << jane << item << QStringLiteral("NOSUCHKEY1") << 1501 << QString();
    QTest::newRow("api without key id")
        << "api" << jane << item << QString() << 1500
        << QStringLiteral("You need to enter the issuer ID and the key ID of an App Store Connect API key.");
}

void tst_scripting_credentials::testNotaryCredentials()
{
    QFETCH(QString, service);
    QFETCH(QString, appleID);
    QFETCH(QString, keychainItem);
    QFETCH(QString, apiKeyID);
    QFETCH(int, error);
    QFETCH(QString, text);
    Defaults &defaults = m_app->defaults();
    // Written straight to the defaults, past the checks made when a script sets a property. Issuer
    // and key file are the same in each row, so the outcome depends on the four values that vary.
    defaults.setValue(QStringLiteral("notaryService"), service);
    defaults.setValue(QStringLiteral("appleIDValue"), appleID);
    defaults.setValue(QStringLiteral("appPassValue"), keychainItem);
    defaults.setValue(QStringLiteral("apiIssuerID"), simulatorIssuer);
    defaults.setValue(QStringLiteral("apiKeyID"), apiKeyID);
    defaults.setValue(QStringLiteral("apiKeyFile"), simulatorKeyFile());
    // Counted before the call, to be compared with the count after the answer.
    const int documents = m_app->documents().size();

    const QDBusMessage reply = m_app->callApplication(QStringLiteral("TestNotaryCredentials"));
    QCOMPARE(errorNumber(reply), error);
    if (error < 0)
        QCOMPARE(reply.arguments().value(0).toString(), QStringLiteral("ok"));
    else
        QVERIFY2(reply.errorMessage().startsWith(text), qPrintable(reply.errorMessage()));
    // The test's job is nobody's document, and the application is ready again.
    QCOMPARE(m_app->documents().size(), documents);
    QCOMPARE(m_app->appValue(QStringLiteral("AEAppStatus")).toString(), QStringLiteral("ready"));
}

// The key is first used from the credential store and then from its file, and only afterwards are
// the folders and the bus recording searched. Both uses must succeed, or the search would say
// nothing about a key that was really in use.
void tst_scripting_credentials::privateKeyNeverLeaves()
{
    if (!BusRecording::isAvailable())
        QSKIP("needs dbus-monitor");
    QFile keyFile(simulatorKeyFile());
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> secretLines = keyBodyLines(keyFile.readAll());
    // With no lines to look for, the searches below would pass whatever they read.
    QVERIFY(!secretLines.isEmpty());

    // The context takes ownership in the next statement. The raw pointer is kept for the import
    // and the lookup below, and is valid only while the context holds this store.
    auto *store = new InMemoryCredentialStore;
    m_app->delegate().windows().context().setCredentialStore(std::unique_ptr<CredentialStore>(store));
    BusRecording bus;
    // Calls made before the recorder is running would be missing from the traffic, and so would a
    // key sent in them.
    QVERIFY(bus.waitUntilRecording());

    // The key imported as the window imports it, then used by a script.
    QVERIFY(succeeded(ApiKeyImport::storeKey(*store, simulatorKeyID, keyFile.fileName())));
    ApiKeyImport::useStoredKey(m_app->defaults(), simulatorKeyID);
    QVERIFY(store->contains(QStringLiteral("AuthKey_%1").arg(simulatorKeyID)));
    QCOMPARE(errorNumber(m_app->setApp(QStringLiteral("AENotaryService"), QStringLiteral("api"))), -1);
    QCOMPARE(errorNumber(m_app->setApp(QStringLiteral("AEAPIIssuerID"), QStringList{simulatorIssuer})), -1);
    // No file path is set at this point, so the ok that follows cannot have come from reading the
    // key file.
    QCOMPARE(m_app->appValue(QStringLiteral("AEAPIKeyFile")), QVariant(QStringList()));
    // The service took a token signed with the key from the keyring.
    QCOMPARE(m_app->callApplication(QStringLiteral("TestNotaryCredentials")).arguments().value(0).toString(),
        QStringLiteral("ok"));
    // And the file way: the property names the path, never the content.
    QCOMPARE(errorNumber(m_app->setApp(QStringLiteral("AEAPIKeyFile"), QStringList{keyFile.fileName()})), -1);
    QCOMPARE(m_app->callApplication(QStringLiteral("TestNotaryCredentials")).arguments().value(0).toString(),
        QStringLiteral("ok"));
    // The answers are dropped. These reads are made so that the properties' values pass over the
    // bus while it is being recorded.
    m_app->callApplication(QStringLiteral("ScriptingProperties"));
    for (const QString &name : {QStringLiteral("AEAPIKeyFile"), QStringLiteral("AEAPIKeyID"),
             QStringLiteral("AEAPIIssuerID"), QStringLiteral("AENotaryService")})
        m_app->getApp(name);

    // Settings, logs and whatever else the test's folders hold; the key's own file is the one
    // place it belongs.
    QStringList folders{m_app->work(), QDir::homePath(),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)};
    // Counts the files that could be opened, since a search that read none would pass without
    // having checked a thing.
    int filesRead = 0;
    for (const QString &folder : folders) {
        // Hidden files are skipped by default and have to be asked for. The key's own file must
        // lie outside these folders, or the search would find it there.
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ++filesRead;
            const QByteArray content = file.readAll();
            // Looking for single lines also finds a partial copy, or one saved without header and
            // footer.
            for (const QByteArray &line : secretLines)
                QVERIFY2(!content.contains(line), qPrintable(file.fileName()));
        }
    }
    QVERIFY(filesRead > 0);
    // Shows that the settings file really was in one of the searched folders.
    QVERIFY(QFileInfo(m_app->work() + QStringLiteral("/defaults.plist")).isFile());
    const QByteArray traffic = bus.text();
    // A recording that missed the calls would hold no key either, so it must first prove that it
    // saw one of them.
    QVERIFY(traffic.contains("TestNotaryCredentials"));
    for (const QByteArray &line : secretLines)
        QVERIFY2(!traffic.contains(line), "the private key went over the session bus");
}

QTEST_MAIN(tst_scripting_credentials)
#include "tst_scripting_credentials.moc"
