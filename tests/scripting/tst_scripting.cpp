// The application and its documents as a script sees them over the session bus: every property
// read and set with its clamps and refusals, the properties record, the refusal numbers and texts,
// the job commands answering when their job ends, and the caller check. The application runs
// headless here (documents without windows); windows are tst_scripting_windows.
#include "ScriptingFixture.h"
#include "SimulatorService.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "app/AppDelegate.h"
#include "gui/JobWindows.h"
#include "job/SettingsKeys.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptValues.h"
#include "scripting/ScriptingService.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {
const QString docInterface = ObjectPaths::documentInterface;
// The identity as properties give and take it, without the "Developer ID Application: " in front
// that prepareChoosesTheIdentity passes.
const QString janeDoe = QStringLiteral("Jane Doe (AB12CD34EF)");

// Builds an a{sv} argument in place. The map sorts its keys, so the order written is not the order
// sent, and a repeated key keeps its last value.
QVariantMap options(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap map;
    for (const auto &[key, value] : entries)
        map.insert(key, value);
    return map;
}

// Makes the parent folders too and hands the path back for use inside an expression. A file
// already there is emptied.
QString touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return path;
}

// A value as plain Qt types: a list of objects as their paths.
QVariant comparable(const QVariant &value)
{
    // Turned into texts so that two separate reads of the same list compare by content.
    if (const std::optional<ObjectPathList> paths = ScriptValues::toObjectPaths(value)) {
        QStringList texts;
        for (const QDBusObjectPath &path : *paths)
            texts.append(path.path());
        return texts;
    }
    return value;
}

// The keys of an a{sv} reply in the order they travelled.
QStringList recordKeys(const QDBusMessage &reply, QVariantMap *values)
{
    // The order is kept in a list of its own because QVariantMap sorts its keys. The values go
    // into the caller's map, which is added to and not cleared first.
    QStringList keys;
    for (const auto &[key, value] : ScriptValues::orderedEntries(reply.arguments().value(0))) {
        keys.append(key);
        values->insert(key, value);
    }
    return keys;
}
} // namespace

// Keeps what PropertiesChanged announced.
class PropertiesChangedRecorder : public QObject {
    Q_OBJECT

public:
    // The list belongs to the caller and must outlive the recorder, since each signal appends to
    // it.
    explicit PropertiesChangedRecorder(QList<QVariantMap> *changes)
        : m_changes(changes)
    {
    }

public slots:
    // Connected by its text signature in changesAreAnnounced, so a change to these parameter types
    // must be made there as well. The interface name and the list of invalidated names are
    // ignored.
    void changed(const QString &, const QVariantMap &values, const QStringList &)
    {
        m_changes->append(values);
    }

private:
    QList<QVariantMap> *m_changes;
};

// The installed root is shared by the whole run, while init builds a new fixture for each test and
// each data row, and cleanup drops it. Settings and documents of one row are therefore not there
// for the next.
class tst_scripting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void applicationProperties_data();
    void applicationProperties();
    void applicationRefusals_data();
    void applicationRefusals();
    void propertiesRecord();
    void callsWaitForTheLaunch();
    void waitingCallsAnsweredWhenTheApplicationGoes();
    void fileArguments_data();
    void fileArguments();
    void prepareChoosesTheIdentity();
    void documentProperties();
    void documentRefusals_data();
    void documentRefusals();
    void dropDMGMissing();
    void busyDocument();
    void logAndClose();
    void introspection();
    void errorsShowTheirNameInGdbus_data();
    void errorsShowTheirNameInGdbus();
    void strictArguments_data();
    void strictArguments();
    void closingDocumentAfterTheAnswer();
    void otherUsersAreRefused();
    void changesAreAnnounced();

    void scriptedSubmissionAnswersWhenStaplingEnds();
    void skippingStaplingAnswersAfterTheUpload();
    void scriptedSignOnlyAndStapleOnly();
    void historyPages();
    void failureCarriesNumberTextAndObject();
    void twoSubmissionsInParallel();
    void backToBackCommandsCannotBothStart();
    void closingAnsweredCancelled();
    void logCommandsLeaveTheHeldReply();

private:
    void credentials();
    QString doc(const QString &path) const { return path; }

    // Lives from init to cleanup, so a test may use it freely but must not keep anything of it.
    std::unique_ptr<ScriptingFixture> m_app;
};

void tst_scripting::initTestCase()
{
    // Installed once for the run: a test that changes the root has to put it back, as
    // dropDMGMissing does.
    QString error;
    QVERIFY2(ScriptingFixture::installRoot(&error), qPrintable(error));
}

void tst_scripting::cleanupTestCase()
{
    ScriptingFixture::removeRoot();
}

void tst_scripting::init()
{
    m_app = std::make_unique<ScriptingFixture>();
    QString error;
    QVERIFY2(m_app->setUp(true, &error), qPrintable(error));
    // These three tests arrange something before or during the launch, so they start the
    // application themselves.
    if (QByteArray(QTest::currentTestFunction()) != "callsWaitForTheLaunch"
        && QByteArray(QTest::currentTestFunction()) != "waitingCallsAnsweredWhenTheApplicationGoes"
        && QByteArray(QTest::currentTestFunction()) != "dropDMGMissing")
        QVERIFY(m_app->launch());
}

void tst_scripting::cleanup()
{
    // Dropped before the next init, so that two applications never contend for the same bus name.
    m_app.reset();
}

// Gives the application what a submission needs. A job started without it ends as in
// failureCarriesNumberTextAndObject, with number 1100. A failed check returns from this helper
// alone, so the calling test still runs on.
void tst_scripting::credentials()
{
    QVERIFY(m_app->setApp(QStringLiteral("AEAppleID"), QStringList{QStringLiteral("jane@example.com")}).type()
        == QDBusMessage::ReplyMessage);
    QVERIFY(
        m_app->setApp(QStringLiteral("AEAppPassword"), QStringList{QStringLiteral("notary-password")}).type()
        == QDBusMessage::ReplyMessage);
    QVERIFY(m_app->setApp(QStringLiteral("AEActiveIdentity"), QStringList{janeDoe}).type()
        == QDBusMessage::ReplyMessage);
}

// --- application properties ----------------------------------------------------------------

void tst_scripting::applicationProperties_data()
{
    // Each row sets one property and states both sides of the result: what the script reads back
    // and what the settings hold under the key. The two differ where a value is inverted or
    // unwrapped.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<QVariant>("readBack");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored"); // invalid: the key is absent

    // The delay is clamped to 20 to 300 seconds and not refused: 5 becomes 20, 1000 becomes 300,
    // and 45.5 stays. The clamped value is also the one stored.
    QTest::newRow("polling below") << "AEPollingDelay" << QVariant(5.0) << QVariant(20.0)
                                   << SettingsKeys::pollingDelay << QVariant(20.0);
    QTest::newRow("polling above") << "AEPollingDelay" << QVariant(1000.0) << QVariant(300.0)
                                   << SettingsKeys::pollingDelay << QVariant(300.0);
    QTest::newRow("polling between") << "AEPollingDelay" << QVariant(45.5) << QVariant(45.5)
                                     << SettingsKeys::pollingDelay << QVariant(45.5);
    // An integer is taken for a number and comes back as a double.
    QTest::newRow("polling integer") << "AEPollingDelay" << QVariant(qlonglong(60)) << QVariant(60.0)
                                     << SettingsKeys::pollingDelay << QVariant(60.0);
    // The limit has a floor of 3: 0, 2 and -4 all become 3, while 10 is kept.
    QTest::newRow("retry 0") << "AEErrorRetryLimit" << QVariant(qlonglong(0)) << QVariant(qlonglong(3))
                             << SettingsKeys::prefRetryLimitFor239Failure << QVariant(qlonglong(3));
    QTest::newRow("retry 2") << "AEErrorRetryLimit" << QVariant(qlonglong(2)) << QVariant(qlonglong(3))
                             << SettingsKeys::prefRetryLimitFor239Failure << QVariant(qlonglong(3));
    QTest::newRow("retry negative") << "AEErrorRetryLimit" << QVariant(qlonglong(-4))
                                    << QVariant(qlonglong(3)) << SettingsKeys::prefRetryLimitFor239Failure
                                    << QVariant(qlonglong(3));
    QTest::newRow("retry 10") << "AEErrorRetryLimit" << QVariant(qlonglong(10)) << QVariant(qlonglong(10))
                              << SettingsKeys::prefRetryLimitFor239Failure << QVariant(qlonglong(10));
    // The stored key says the opposite of the property, so true is stored as false and the other
    // way round.
    QTest::newRow("log clearing") << "AELogClearing" << QVariant(true) << QVariant(true)
                                  << SettingsKeys::dontClearLogEachTime << QVariant(false);
    QTest::newRow("keep log") << "AELogClearing" << QVariant(false) << QVariant(false)
                              << SettingsKeys::dontClearLogEachTime << QVariant(true);
    // A text that may be missing travels as a list of one or no text, as D-Bus has no null. The
    // settings hold the bare text.
    QTest::newRow("apple id") << "AEAppleID" << QVariant(QStringList{"jane@example.com"})
                              << QVariant(QStringList{"jane@example.com"}) << SettingsKeys::appleIDValue
                              << QVariant("jane@example.com");
    // An empty text is stored as such yet reads back as missing.
    QTest::newRow("apple id empty") << "AEAppleID" << QVariant(QStringList{""}) << QVariant(QStringList())
                                    << SettingsKeys::appleIDValue << QVariant("");
    // Missing value removes the key altogether, unlike the empty text in the row above.
    QTest::newRow("apple id missing") << "AEAppleID" << QVariant(QStringList()) << QVariant(QStringList())
                                      << SettingsKeys::appleIDValue << QVariant();
    QTest::newRow("keychain item") << "AEAppPassword" << QVariant(QStringList{"notary-password"})
                                   << QVariant(QStringList{"notary-password"}) << SettingsKeys::appPassValue
                                   << QVariant("notary-password");
    QTest::newRow("provider") << "AEProviderName" << QVariant(QStringList{"JaneDoeAB12"})
                              << QVariant(QStringList{"JaneDoeAB12"}) << SettingsKeys::providerNameValue
                              << QVariant("JaneDoeAB12");
    QTest::newRow("identity") << "AEActiveIdentity" << QVariant(QStringList{janeDoe})
                              << QVariant(QStringList{janeDoe}) << SettingsKeys::lastUsedIdentity
                              << QVariant(janeDoe);
    // The application accepts having no identity; a document refuses the same value, as
    // documentRefusals shows.
    QTest::newRow("identity missing")
        << "AEActiveIdentity" << QVariant(QStringList()) << QVariant(QStringList())
        << SettingsKeys::lastUsedIdentity << QVariant();
    QTest::newRow("camera") << "AEAllowCamera" << QVariant(true) << QVariant(true)
                            << SettingsKeys::allowCamera << QVariant(true);
    QTest::newRow("dyld") << "AEAllowDYLDEnvVars" << QVariant(true) << QVariant(true)
                          << SettingsKeys::allowDYLDEnvVariables << QVariant(true);
    // The application takes this without asking whether DropDMG is there. The refusal, number
    // 1202, belongs to the document; see dropDMGMissing.
    QTest::newRow("dropdmg unchecked") << "AEUseDropDMG" << QVariant(true) << QVariant(true)
                                       << SettingsKeys::useDropDMGForImages << QVariant(true);
    // Here an empty name is a value of its own and reads back as one empty text, unlike an empty
    // Apple ID, which reads as missing.
    QTest::newRow("dropdmg config empty")
        << "AEDropDMGConfig" << QVariant(QStringList{""}) << QVariant(QStringList{""})
        << SettingsKeys::dropDMGConfigName << QVariant("");
    QTest::newRow("dropdmg config missing")
        << "AEDropDMGConfig" << QVariant(QStringList()) << QVariant(QStringList())
        << SettingsKeys::dropDMGConfigName << QVariant();
}

void tst_scripting::applicationProperties()
{
    QFETCH(QString, name);
    QFETCH(QVariant, given);
    QFETCH(QVariant, readBack);
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    const QDBusMessage reply = m_app->setApp(name, given);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    QCOMPARE(m_app->appValue(name), readBack);
    // Presence is compared apart from the value, because an absent key and a stored empty text
    // mean different things here.
    QCOMPARE(m_app->defaults().contains(key), stored.isValid());
    if (stored.isValid())
        QCOMPARE(m_app->defaults().value(key), stored);
}

void tst_scripting::applicationRefusals_data()
{
    // Three kinds of refusal: -10003 for a property that cannot be set, 6 for a value that does
    // not fit, and 1204 for a property no longer supported. Only the last one carries a text.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");

    QTest::newRow("status") << "AEAppStatus" << QVariant("ready") << -10003 << "";
    QTest::newRow("identities") << "AEDeveloperIdentities" << QVariant(QStringList{"x"}) << -10003 << "";
    QTest::newRow("name") << "name" << QVariant("Other") << -10003 << "";
    // Well formed, but not among the listed identities.
    QTest::newRow("unknown identity") << "AEActiveIdentity" << QVariant(QStringList{"Nobody"}) << 6 << "";
    QTest::newRow("polling text") << "AEPollingDelay" << QVariant("soon") << 6 << "";
    // These are refused whatever the value: the rows give both true and false.
    QTest::newRow("remember apple id")
        << "AERememberAppleID" << QVariant(true) << 1204 << "No longer supported.";
    QTest::newRow("remember password")
        << "AERememberAppPassword" << QVariant(false) << 1204 << "No longer supported.";
    QTest::newRow("remember provider")
        << "AERememberProviderName" << QVariant(true) << 1204 << "No longer supported.";
}

void tst_scripting::applicationRefusals()
{
    QFETCH(QString, name);
    QFETCH(QVariant, given);
    QFETCH(int, number);
    QFETCH(QString, text);
    // Puts a known identity in the settings, so that the refused "Nobody" can be seen to leave it
    // alone.
    QVERIFY(m_app->setApp(QStringLiteral("AEActiveIdentity"), QStringList{janeDoe}).type()
        == QDBusMessage::ReplyMessage);
    // Taken after the identity is set, so the comparison below covers the refused call alone.
    const QStringList before = m_app->defaults().keys();
    const QDBusMessage reply = m_app->setApp(name, given);
    QCOMPARE(errorNumber(reply), number);
    QCOMPARE(errorText(reply), text);
    // Read-only has a standard D-Bus error name. The other numbers become part of Kestrane's own
    // names, so 6 gives a name ending in Error.E6.
    if (number == -10003)
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"));
    else
        QCOMPARE(reply.errorName(), QStringLiteral("org.kestrane.Kestrane.Error.E%1").arg(number));
    // A refused value adds no key and removes none.
    QCOMPARE(m_app->defaults().keys(), before);
    QCOMPARE(m_app->defaults().stringValue(SettingsKeys::lastUsedIdentity), janeDoe);
    // These properties refuse to be read as well, with the same number and text, which sets them
    // apart from the read-only ones.
    if (number == 1204) {
        const QDBusMessage read = m_app->getApp(name);
        QCOMPARE(errorNumber(read), 1204);
        QCOMPARE(errorText(read), text);
    }
}

void tst_scripting::propertiesRecord()
{
    QVariantMap values;
    const QStringList keys =
        recordKeys(m_app->callApplication(QStringLiteral("ScriptingProperties")), &values);
    // The order is checked as well as the names, so a new property has to be added here at its
    // place. The AERemember properties, which refuse to be read, are not in the record.
    const QStringList expected = {"name", "version", "isActive", "AEAppStatus", "AEPollingDelay",
        "AELogClearing", "AEErrorRetryLimit", "AEDeveloperIdentities", "AEActiveIdentity", "AEAppleID",
        "AEAppPassword", "AEProviderName", "AESkipEnclosures", "AEAllowEvents", "AEAllowCalendars",
        "AEAllowAudio", "AEAllowCamera", "AEAllowLocation", "AEAllowPhotos", "AEAllowAddressBook",
        "AEAllowFrameworks", "AEAllowJITCode", "AEAllowUnsignedExecMem", "AEAllowDYLDEnvVars",
        "AEDisableMemProtection", "AEIsDebugTool", "AECreateDMG", "AEUseDropDMG", "AEDropDMGConfig"};
    QCOMPARE(keys, expected);
    QCOMPARE(values.value("AEAppStatus").toString(), QStringLiteral("ready"));
    // Nothing has set the delay in this new fixture, so this is the value the application starts
    // with.
    QCOMPARE(values.value("AEPollingDelay").toDouble(), 30.0);
    // The name is that of the running program, which here is the test.
    QCOMPARE(values.value("name").toString(), QStringLiteral("tst_scripting"));
    QCOMPARE(values.value("AEDeveloperIdentities").toStringList(), QStringList{janeDoe});
}

// The identity listing and altool's version run in the background at launch, slowly here: calls
// that come meanwhile wait, and are answered in order with what the launch found.
void tst_scripting::callsWaitForTheLaunch()
{
    // Half a second for each tool keeps the launch unfinished long enough for the calls to arrive
    // during it.
    QVERIFY2(ScriptingFixture::service().loadScenario(R"({"toolDelays": {"security": 0.5, "altool": 0.5}})"),
        qPrintable(ScriptingFixture::service().error()));
    m_app->launchFirstHalf();
    const QString appPath = ObjectPaths::application;
    const QString appInterface = ObjectPaths::applicationInterface;
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    // Sent without blocking, here and below: the calls cannot be answered before the launch ends,
    // and this same function still has to finish it.
    const QDBusPendingCall identities = m_app->send(
        appPath, properties, QStringLiteral("Get"), {appInterface, QStringLiteral("AEDeveloperIdentities")});
    const QDBusPendingCall polling = m_app->send(appPath, properties, QStringLiteral("Set"),
        {appInterface, QStringLiteral("AEPollingDelay"), QVariant::fromValue(QDBusVariant(45.0))});
    const QDBusPendingCall status = m_app->send(
        appPath, properties, QStringLiteral("Get"), {appInterface, QStringLiteral("AEAppStatus")});
    const QDBusPendingCall document = m_app->send(
        appPath, appInterface, QStringLiteral("MakeDocument"), {QVariant::fromValue(QVariantMap())});
    // All four must be waiting before the launch goes on. One that arrived later would be answered
    // in the ordinary way and prove nothing about waiting.
    QTRY_COMPARE(m_app->delegate().scripting().waitingCalls(), 4);
    m_app->launchSecondHalf();

    const QDBusMessage listed = ScriptingFixture::answerOf(identities);
    QCOMPARE(listed.type(), QDBusMessage::ReplyMessage);
    // The list was asked for before the identities were known, and still comes back filled.
    QCOMPARE(
        listed.arguments().value(0).value<QDBusVariant>().variant().toStringList(), QStringList{janeDoe});
    QCOMPARE(ScriptingFixture::answerOf(polling).type(), QDBusMessage::ReplyMessage);
    // A waiting set is carried out and not merely acknowledged.
    QCOMPARE(m_app->defaults().realValue(SettingsKeys::pollingDelay), 45.0);
    QCOMPARE(
        ScriptingFixture::answerOf(status).arguments().value(0).value<QDBusVariant>().variant().toString(),
        QStringLiteral("ready"));
    // A document made by a waiting call has the listed identities and altool 4's own runner.
    const QDBusMessage made = ScriptingFixture::answerOf(document);
    QCOMPARE(made.type(), QDBusMessage::ReplyMessage);
    // The fixture is new, so the first document is the one the waiting call made.
    JobContext *job = TestJobs::asJob(m_app->delegate().windows().orderedPseudoDocuments().value(0));
    QVERIFY(job);
    QCOMPARE(job->values().list(ListRole::identitiesPopupItems), QStringList{janeDoe});
    QVERIFY(TestJobs::hasOwnTaskRunner(*job));
}

// A call that waits for the launch is never left unanswered: an application that goes first
// refuses it.
void tst_scripting::waitingCallsAnsweredWhenTheApplicationGoes()
{
    QVERIFY2(ScriptingFixture::service().loadScenario(R"({"toolDelays": {"security": 0.5}})"),
        qPrintable(ScriptingFixture::service().error()));
    m_app->launchFirstHalf();
    const QDBusPendingCall waiting =
        m_app->send(ObjectPaths::application, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), {ObjectPaths::applicationInterface, QStringLiteral("AEAppStatus")});
    QTRY_COMPARE(m_app->delegate().scripting().waitingCalls(), 1);
    // Makes sure that the refusal below comes from the closing and not from something earlier.
    QVERIFY(!waiting.isFinished());
    m_app->closeApplication();
    const QDBusMessage refused = ScriptingFixture::answerOf(waiting);
    // The same number a busy document gives; the text tells the two apart and names the state the
    // application was in when it went.
    QCOMPARE(errorNumber(refused), 1199);
    QCOMPARE(errorText(refused), QStringLiteral("Application is busy, status: loading."));
}

void tst_scripting::fileArguments_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("item"); // relative to the work folder; "@" + text: given as it is
    QTest::addColumn<bool>("accepted");

    // The archive exists, so it is its kind that is refused.
    QTest::newRow("zip") << "PrepareForNotarizing"
                         << "Item.zip" << false;
    // The reverse case: the kind is accepted, but nothing is there.
    QTest::newRow("missing") << "PrepareForNotarizing"
                             << "Gone.app" << false;
    // A bare name, not a full path. The work folder does hold an Item.app, but nothing ties the
    // text to that folder.
    QTest::newRow("text") << "PrepareForNotarizing"
                          << "@Item.app" << false;
    QTest::newRow("remote url") << "PrepareForNotarizing"
                                << "@http://example.com/Item.app" << false;
    // The extension counts in either case.
    QTest::newRow("capital APP") << "PrepareForNotarizing"
                                 << "Item.APP" << true;
    // A URL works when it names a local file; the http row above is refused.
    QTest::newRow("file url") << "PrepareForNotarizing"
                              << "url:Item.app" << true;
    QTest::newRow("submit zip") << "SubmitForNotarizing"
                                << "Item.zip" << false;
    QTest::newRow("staple missing") << "StapleOnly"
                                    << "Gone.pkg" << false;
    // SignOnly takes fewer kinds than the other commands. The four items in these rows all exist,
    // so each is refused for what it is.
    QTest::newRow("sign pkg") << "SignOnly"
                              << "Item.pkg" << false;
    QTest::newRow("sign plugin") << "SignOnly"
                                 << "Item.plugin" << false;
    QTest::newRow("sign dmg") << "SignOnly"
                              << "Item.dmg" << false;
    QTest::newRow("sign plain file") << "SignOnly"
                                     << "notes.txt" << false;
}

void tst_scripting::fileArguments()
{
    QFETCH(QString, member);
    QFETCH(QString, item);
    QFETCH(bool, accepted);
    const QString work = m_app->work();
    // Every row gets the full set of items. Gone.app and Gone.pkg are the ones left out on
    // purpose.
    touch(work + QStringLiteral("/Item.zip"));
    touch(work + QStringLiteral("/Item.pkg"));
    touch(work + QStringLiteral("/Item.dmg"));
    touch(work + QStringLiteral("/notes.txt"));
    QDir().mkpath(work + QStringLiteral("/Item.plugin/Contents"));
    QDir().mkpath(work + QStringLiteral("/Item.APP/Contents"));
    QDir().mkpath(work + QStringLiteral("/Item.app/Contents"));
    // With work folder W, "Item.zip" becomes W/Item.zip, "@Item.app" becomes the bare text
    // Item.app, and "url:Item.app" becomes the file URL of W/Item.app.
    QString given = work + u'/' + item;
    if (item.startsWith(u'@'))
        given = item.mid(1);
    else if (item.startsWith(QStringLiteral("url:")))
        given = QUrl::fromLocalFile(work + u'/' + item.mid(4)).toString();
    const QDBusMessage reply = m_app->callApplication(member, {given, QVariantMap()});
    if (accepted) {
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QCOMPARE(m_app->documents().size(), 1);
    } else {
        // One number covers a wrong kind, a missing item and a text that is no path.
        QCOMPARE(errorNumber(reply), 6);
        QCOMPARE(reply.errorName(), QStringLiteral("org.kestrane.Kestrane.Error.E6"));
        // The item is refused before a document is made for it, so no empty one is left behind.
        QVERIFY(m_app->documents().isEmpty());
    }
}

void tst_scripting::prepareChoosesTheIdentity()
{
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Prepared"));
    // The identity is given by its long name and read back below in the short form the properties
    // use.
    QVERIFY(
        m_app
            ->callApplication(QStringLiteral("PrepareForNotarizing"),
                {app, options({{"signingIdentity", QStringLiteral("Developer ID Application: ") + janeDoe}})})
            .type()
        == QDBusMessage::ReplyMessage);
    const QString first = m_app->documents().value(0);
    QCOMPARE(m_app->value(first, docInterface, "AEActiveIdentity").toStringList(), QStringList{janeDoe});
    // Preparing ends with the document waiting for its user, not with a job running. The call has
    // already been answered by then.
    QCOMPARE(m_app->value(first, docInterface, "AEDocStatus").toString(), QStringLiteral("interacting"));
    // Preparing an item does not yet fill this property; it reads as missing value.
    QCOMPARE(m_app->value(first, docInterface, "AEAppletFile").toStringList(), QStringList());

    // An unlisted name opens the window with no identity chosen by the command.
    QVERIFY(m_app
                ->callApplication(
                    QStringLiteral("PrepareForNotarizing"), {app, options({{"signingIdentity", "Nobody"}})})
                .type()
        == QDBusMessage::ReplyMessage);
    // The unlisted name is no error here, although setting AEActiveIdentity to it is refused with
    // 6. The second command also made a document of its own and did not reuse the first.
    QCOMPARE(m_app->documents().size(), 2);
}

// --- documents --------------------------------------------------------------------------------

void tst_scripting::documentProperties()
{
    // Written entry by entry so that the record travels in the order given. A QVariantMap would
    // sort it and put AEAllowCamera before AEAppleID.
    QDBusArgument record;
    record.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    for (const auto &[key, value] :
        {std::pair<QString, QVariant>{"AEAppleID", QStringList{"jane@example.com"}}, {"AEAllowCamera", true},
            {"AEPathsToSkip", QStringList{"Contents/Resources/Extras"}}}) {
        record.beginMapEntry();
        // The value has to be wrapped, since the map was opened with QDBusVariant as its value
        // type.
        record << key << QDBusVariant(value);
        record.endMapEntry();
    }
    record.endMap();
    const QDBusMessage made =
        m_app->callApplication(QStringLiteral("MakeDocument"), {QVariant::fromValue(record)});
    const QString doc = made.arguments().value(0).value<QDBusObjectPath>().path();
    // A failed call gives no path under the documents folder, so this check also catches that and
    // prints the error text.
    QVERIFY2(doc.startsWith(ObjectPaths::documents + u'/'), qPrintable(made.errorMessage()));
    QCOMPARE(m_app->documents(), QStringList{doc});
    QCOMPARE(m_app->value(doc, docInterface, "AEAppleID").toStringList(), QStringList{"jane@example.com"});
    QCOMPARE(m_app->value(doc, docInterface, "AEAllowCamera").toBool(), true);
    QCOMPARE(m_app->value(doc, docInterface, "AEPathsToSkip").toStringList(),
        QStringList{"Contents/Resources/Extras"});
    QCOMPARE(m_app->value(doc, docInterface, "AEDocStatus").toString(), QStringLiteral("ready"));
    // The record named no identity: the new document has the one that is listed.
    QCOMPARE(m_app->value(doc, docInterface, "AEActiveIdentity").toStringList(), QStringList{janeDoe});

    // Missing value empties a field; it then reads as missing value.
    QVERIFY(m_app->set(doc, docInterface, "AEAppleID", QStringList()).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->value(doc, docInterface, "AEAppleID").toStringList(), QStringList());
    // Read back as set, with no inversion on the script's side; the inverted form is a matter of
    // the stored key.
    QVERIFY(m_app->set(doc, docInterface, "AELogClearing", false).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->value(doc, docInterface, "AELogClearing").toBool(), false);
    QVERIFY(
        m_app->set(doc, docInterface, "AEPathsToSkip", QStringList()).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->value(doc, docInterface, "AEPathsToSkip").toStringList(), QStringList());
    QVERIFY(m_app->set(doc, docInterface, "AECreateDMG", true).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->value(doc, docInterface, "AECreateDMG").toBool(), true);

    // The capital extension is accepted, and so is a path where this test has put no file.
    const QString entitlements = QStringLiteral("/somewhere/Extra.PLIST");
    QVERIFY(m_app->set(doc, docInterface, "AEExtraEntitlements", QStringList{entitlements}).type()
        == QDBusMessage::ReplyMessage);
    QCOMPARE(
        m_app->value(doc, docInterface, "AEExtraEntitlements").toStringList(), QStringList{entitlements});
    // A wrong extension and a missing value are both refused, and the path set before them stays.
    // This property cannot be emptied the way AEAppleID can.
    QCOMPARE(errorNumber(
                 m_app->set(doc, docInterface, "AEExtraEntitlements", QStringList{"/somewhere/notes.txt"})),
        6);
    QCOMPARE(errorNumber(m_app->set(doc, docInterface, "AEExtraEntitlements", QStringList())), 6);
    QCOMPARE(
        m_app->value(doc, docInterface, "AEExtraEntitlements").toStringList(), QStringList{entitlements});

    // Every property of the interface reads.
    const QDBusMessage all =
        m_app->call(doc, QStringLiteral("org.freedesktop.DBus.Properties"), "GetAll", {docInterface});
    QVERIFY(all.type() == QDBusMessage::ReplyMessage);
}

void tst_scripting::documentRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");

    // The document's properties are stricter than the application's of the same name: the rows
    // below refuse a missing identity and a missing configuration, both of which the application
    // accepts.
    QTest::newRow("status") << "AEDocStatus" << QVariant("ready") << -10003 << "";
    QTest::newRow("file") << "AEAppletFile" << QVariant(QStringList{"/tmp/X.app"}) << -10003 << "";
    QTest::newRow("window tab") << "AEWindowTab" << QVariant("x") << -10003 << "";
    QTest::newRow("identity unknown") << "AEActiveIdentity" << QVariant(QStringList{"Nobody"}) << 6 << "";
    QTest::newRow("identity missing") << "AEActiveIdentity" << QVariant(QStringList()) << 6 << "";
    // The configuration has a number and a text of its own, where other unfit values get 6 and no
    // text.
    QTest::newRow("config unknown") << "AEDropDMGConfig" << QVariant(QStringList{"No Such"}) << 1203
                                    << "No such DropDMG configuration available.";
    QTest::newRow("config missing") << "AEDropDMGConfig" << QVariant(QStringList()) << 1203
                                    << "No such DropDMG configuration available.";
    // A text is not turned into a boolean, whatever it says.
    QTest::newRow("box not boolean") << "AEAllowEvents" << QVariant("yes") << 6 << "";
}

void tst_scripting::documentRefusals()
{
    QFETCH(QString, name);
    QFETCH(QVariant, given);
    QFETCH(int, number);
    QFETCH(QString, text);
    const QString doc = m_app->makeDocument();
    // Read before the attempt and again after it: a refusal has to leave the property as it was.
    // The document is new for each row.
    const QVariant before = comparable(m_app->value(doc, docInterface, name));
    const QDBusMessage reply = m_app->set(doc, docInterface, name, given);
    QCOMPARE(errorNumber(reply), number);
    QCOMPARE(errorText(reply), text);
    QCOMPARE(comparable(m_app->value(doc, docInterface, name)), before);
}

void tst_scripting::dropDMGMissing()
{
    // Moved aside for this test only: the root is shared.
    const QString dropDMG = ScriptingFixture::root() + QStringLiteral("/Applications/DropDMG.app");
    // Renamed before the launch, which init leaves to this test for that reason.
    QVERIFY(QDir().rename(dropDMG, dropDMG + QStringLiteral(".aside")));
    QVERIFY(m_app->launch());
    // Put back as soon as the application has launched. The document still refuses below although
    // DropDMG is on disk again, so its absence was settled at launch.
    QVERIFY(QDir().rename(dropDMG + QStringLiteral(".aside"), dropDMG));
    // Accepted even now: the application's own property is not checked.
    QVERIFY(m_app->setApp(QStringLiteral("AEUseDropDMG"), true).type() == QDBusMessage::ReplyMessage);
    const QString doc = m_app->makeDocument();
    // Kept to show that the refusal changes nothing, whichever way a new document starts out.
    const bool flag = m_app->value(doc, docInterface, "AEUseDropDMG").toBool();
    const QDBusMessage refused = m_app->set(doc, docInterface, "AEUseDropDMG", true);
    QCOMPARE(errorNumber(refused), 1202);
    QCOMPARE(errorText(refused), QStringLiteral("DropDMG.app is not installed."));
    QCOMPARE(m_app->value(doc, docInterface, "AEUseDropDMG").toBool(), flag);
    // The stored setting has ended as false although the application took true a few lines above.
    QCOMPARE(m_app->defaults().boolValue(SettingsKeys::useDropDMGForImages), false);
    // Turning it off needs no DropDMG, so only true is refused.
    QVERIFY(m_app->set(doc, docInterface, "AEUseDropDMG", false).type() == QDBusMessage::ReplyMessage);
}

void tst_scripting::busyDocument()
{
    const QString doc = m_app->makeDocument();
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Busy"));
    const QString zip = touch(m_app->work() + QStringLiteral("/Busy.zip"));
    // Preparing an item is enough to make the document busy; no job has to run for it.
    QVERIFY(m_app->call(doc, docInterface, "PrepareForNotarizing", {app, QVariantMap()}).type()
        == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->value(doc, docInterface, "AEDocStatus").toString(), QStringLiteral("interacting"));
    const QString busy = QStringLiteral("Document is busy, status: interacting.");
    // The set is refused for the state and not for the value, which would be accepted by a
    // document that is ready.
    const QDBusMessage field = m_app->set(doc, docInterface, "AEAppleID", QStringList{"x@example.com"});
    QCOMPARE(errorNumber(field), 1199);
    QCOMPARE(errorText(field), busy);
    QCOMPARE(errorNumber(m_app->set(doc, docInterface, "AEAllowAudio", true)), 1199);
    // A refused box keeps its old state.
    QCOMPARE(m_app->value(doc, docInterface, "AEAllowAudio").toBool(), false);
    const QDBusMessage submit = m_app->call(doc, docInterface, "SubmitForNotarizing", {app, QVariantMap()});
    QCOMPARE(errorNumber(submit), 1199);
    QCOMPARE(errorText(submit), busy);
    // The item is checked before the state: the archive gets 6 even though the document is busy,
    // while the good item above gets 1199.
    QCOMPARE(errorNumber(m_app->call(doc, docInterface, "SubmitForNotarizing", {zip, QVariantMap()})), 6);
    QCOMPARE(errorNumber(m_app->call(doc, docInterface, "FetchHistory", {QVariantMap()})), 1199);
    // Settable at any time, and the log answers while busy.
    QVERIFY(m_app->set(doc, docInterface, "AELogClearing", false).type() == QDBusMessage::ReplyMessage);
    QVERIFY(m_app->call(doc, docInterface, "FetchLog").type() == QDBusMessage::ReplyMessage);
}

void tst_scripting::logAndClose()
{
    const QString doc = m_app->makeDocument();
    const QDBusMessage empty = m_app->call(doc, docInterface, "FetchLog");
    // An empty log is answered with one empty text, not with no argument, so a script gets a text
    // either way.
    QCOMPARE(empty.arguments(), QVariantList{QString()});
    JobContext *job = TestJobs::asJob(m_app->delegate().windows().orderedPseudoDocuments().value(0));
    QVERIFY(job);
    // Written straight into the job, so the log can be tested without running one.
    TestJobs::logString(*job, QStringLiteral("first line"));
    // Retried because the line need not be in the log by the time the call returns.
    QTRY_VERIFY(job->contentsOfLog().contains(QStringLiteral("first line")));
    QVERIFY(
        m_app->call(doc, docInterface, "FetchLog").arguments().value(0).toString().contains("first line"));
    const QDBusMessage cleared = m_app->call(doc, docInterface, "ClearLog");
    QCOMPARE(cleared.type(), QDBusMessage::ReplyMessage);
    // ClearLog answers with no argument at all, unlike FetchLog on an empty log.
    QCOMPARE(cleared.arguments(), QVariantList());
    QCOMPARE(m_app->call(doc, docInterface, "FetchLog").arguments(), QVariantList{QString()});

    QVERIFY(m_app->call(doc, docInterface, "Close").type() == QDBusMessage::ReplyMessage);
    // Close is answered before the document has to be gone, so its going is waited for.
    QTRY_VERIFY(m_app->documents().isEmpty());
    const QDBusMessage gone = m_app->get(doc, docInterface, "AEDocStatus");
    // The object itself has left the bus. The script gets the standard D-Bus error, not one of
    // Kestrane's numbers.
    QCOMPARE(gone.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
}

void tst_scripting::introspection()
{
    const QString doc = m_app->makeDocument();
    const QString introspectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
    // Covers the three levels a script can walk: the application, the folder of documents and one
    // document. An empty fault means that the description passed.
    for (const QString &path : {ObjectPaths::application, doc, ObjectPaths::documents}) {
        const QString fault = m_app->introspectionFault(path);
        QVERIFY2(fault.isEmpty(), qPrintable(path + u' ' + fault));
    }
    const QString app = m_app->introspect(ObjectPaths::application);
    QVERIFY(app.contains(QStringLiteral("<interface name=\"org.kestrane.Kestrane.Application\">")));
    // The type and the access are part of what scripts rely on, so the whole element is compared
    // and not just the name.
    QVERIFY(
        app.contains(QStringLiteral("<property name=\"AEPollingDelay\" type=\"d\" access=\"readwrite\"/>")));
    QVERIFY(app.contains(QStringLiteral("<method name=\"SubmitForNotarizing\">")));
    QVERIFY(app.contains(QStringLiteral("<node name=\"documents\"/>")));
    const QString folder =
        m_app->call(ObjectPaths::documents, introspectable, "Introspect").arguments().value(0).toString();
    // The folder lists its children by the last part of their path, which is what follows the
    // final slash.
    QVERIFY(folder.contains(QStringLiteral("<node name=\"%1\"/>").arg(doc.section(u'/', -1))));
    const QString document = m_app->call(doc, introspectable, "Introspect").arguments().value(0).toString();
    QVERIFY(document.contains(QStringLiteral("<interface name=\"org.kestrane.Kestrane.Document\">")));
    QVERIFY(document.contains(QStringLiteral("org.freedesktop.DBus.Properties")));
    // Declared as it behaves: setting it is refused.
    QVERIFY(
        document.contains(QStringLiteral("<property name=\"AEAppletFile\" type=\"as\" access=\"read\"/>")));
}

// The values are in gdbus's own text form, where angle brackets make a variant: <'ready'> is a
// variant holding a text. The first two rows end in a colon and a space because their error text
// is empty.
void tst_scripting::errorsShowTheirNameInGdbus_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");

    QTest::newRow("read-only, no text")
        << "AEAppStatus"
        << "<'ready'>"
        << "Error: GDBus.Error:org.freedesktop.DBus.Error.PropertyReadOnly: \n";
    QTest::newRow("6, no text") << "AEActiveIdentity"
                                << "<['Nobody']>"
                                << "Error: GDBus.Error:org.kestrane.Kestrane.Error.E6: \n";
    QTest::newRow("with text")
        << "AERememberAppleID"
        << "<true>"
        << "Error: GDBus.Error:org.kestrane.Kestrane.Error.E1204: No longer supported.\n";
}

void tst_scripting::errorsShowTheirNameInGdbus()
{
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    // A separate tool makes the call, so this checks what a user at a shell would see and not how
    // Qt presents the error.
    const ScriptingFixture::ToolRun gdbus = ScriptingFixture::runTool(QStringLiteral("gdbus"),
        {"call", "--session", "-d", ObjectPaths::serviceName, "-o", ObjectPaths::application, "-m",
            "org.freedesktop.DBus.Properties.Set", ObjectPaths::applicationInterface, property, value});
    QVERIFY2(gdbus.ran, "gdbus (libglib2.0-bin) is installed");
    QCOMPARE(gdbus.status, 1);
    // The text travels as an argument even when it is empty.
    QCOMPARE(gdbus.error.section(u'\n', 0, 0) + u'\n', shown);
}

void tst_scripting::strictArguments_data()
{
    QTest::addColumn<QString>("member"); // an application method; "set:NAME" sets that property
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("text");

    // Makes an options record with a single entry, so each row tests one option by itself.
    const auto history = [](const char *key, const QVariant &value) {
        return QVariant(QVariantMap{{QString::fromLatin1(key), value}});
    };
    const QString page = QStringLiteral("Option pageToFetch takes an unsigned integer");
    // A page must be a whole number that fits an unsigned integer. 1.6 is not rounded, "2" is not
    // parsed, true is not taken as 1, and -1 and 1e300 are out of range.
    QTest::newRow("page 1.6") << "FetchHistory" << history("pageToFetch", 1.6) << false << page;
    QTest::newRow("page text") << "FetchHistory" << history("pageToFetch", "2") << false << page;
    QTest::newRow("page -1") << "FetchHistory" << history("pageToFetch", -1) << false << page;
    QTest::newRow("page 1e300") << "FetchHistory" << history("pageToFetch", 1e300) << false << page;
    QTest::newRow("page boolean") << "FetchHistory" << history("pageToFetch", true) << false << page;
    // All bits set, 2^64 - 1: a whole number, but far beyond 32 bits. Cut down to 32 bits it would
    // look like a valid page.
    QTest::newRow("page u64 beyond") << "FetchHistory" << history("pageToFetch", ~qulonglong(0)) << false
                                     << page;
    // A number with nothing after the point is taken, since a script may well send its numbers as
    // doubles.
    QTest::newRow("page 2.0") << "FetchHistory" << history("pageToFetch", 2.0) << true << "";
    QTest::newRow("page uint") << "FetchHistory" << history("pageToFetch", 1u) << true << "";
    QTest::newRow("xml text") << "FetchHistory" << history("xmlOutput", "no") << false
                              << "Option xmlOutput takes a boolean";
    // Zero is not read as false; only a real boolean will do.
    QTest::newRow("xml number") << "FetchHistory" << history("xmlOutput", 0) << false
                                << "Option xmlOutput takes a boolean";
    // Each command knows its own options. The same showingDialogs is known to SubmitForNotarizing,
    // where a row below has only its value refused.
    QTest::newRow("history dialogs") << "FetchHistory" << history("showingDialogs", true) << false
                                     << "No such option: showingDialogs";
    // The real option is skippingStapling. A misspelt name is refused, so the script does not go
    // on to staple against its wish.
    QTest::newRow("submit typo") << "SubmitForNotarizing" << history("skipStapling", true) << false
                                 << "No such option: skipStapling";
    QTest::newRow("submit dialogs text") << "SubmitForNotarizing" << history("showingDialogs", "yes") << false
                                         << "Option showingDialogs takes a boolean";
    // Correctly spelt, but an option of submitting, not of signing.
    QTest::newRow("sign skipping") << "SignOnly" << history("skippingStapling", true) << false
                                   << "No such option: skippingStapling";
    QTest::newRow("staple closing text")
        << "StapleOnly" << history("closingDocument", 1) << false << "Option closingDocument takes a boolean";
    QTest::newRow("prepare identity list")
        << "PrepareForNotarizing" << history("signingIdentity", QStringList{janeDoe}) << false
        << "Option signingIdentity takes a text";
    QTest::newRow("prepare closing") << "PrepareForNotarizing" << history("closingDocument", true) << false
                                     << "No such option: closingDocument";
    // The property rows expect an empty text: a value that does not fit gets the number alone,
    // whereas an option is also named in the text.
    QTest::newRow("retry 1e300") << "set:AEErrorRetryLimit" << QVariant(1e300) << false << "";
    // 2^63 is the first whole number beyond a signed 64-bit integer. Converting such a double
    // without a range check is undefined in C++.
    QTest::newRow("retry 2^63") << "set:AEErrorRetryLimit" << QVariant(9223372036854775808.0) << false << "";
    // NaN fails every ordinary comparison, so a range check written the wrong way round would let
    // it through.
    QTest::newRow("retry nan") << "set:AEErrorRetryLimit" << QVariant(qQNaN()) << false << "";
    QTest::newRow("retry 4.5") << "set:AEErrorRetryLimit" << QVariant(4.5) << false << "";
    QTest::newRow("retry text") << "set:AEErrorRetryLimit" << QVariant("7") << false << "";
    // Whole, within range and above the floor of 3, so neither refused nor clamped.
    QTest::newRow("retry 7.0") << "set:AEErrorRetryLimit" << QVariant(7.0) << true << "";
    QTest::newRow("retry u64 beyond") << "set:AEErrorRetryLimit" << QVariant(~qulonglong(0)) << false << "";
    QTest::newRow("box number") << "set:AEAllowAudio" << QVariant(1) << false << "";
    QTest::newRow("polling nan") << "set:AEPollingDelay" << QVariant(qQNaN()) << false << "";
}

void tst_scripting::strictArguments()
{
    QFETCH(QString, member);
    QFETCH(QVariant, given);
    QFETCH(bool, accepted);
    QFETCH(QString, text);
    // The accepted history rows really run, and they need an account. The refused rows get one as
    // well, so that a missing account cannot be the cause.
    credentials();
    QDBusMessage reply;
    if (member.startsWith(QStringLiteral("set:"))) {
        // Drops the four characters of "set:", so "set:AEPollingDelay" leaves AEPollingDelay.
        const QString name = member.mid(4);
        const QVariant before = m_app->appValue(name);
        reply = m_app->setApp(name, given);
        if (!accepted)
            QCOMPARE(m_app->appValue(name), before);
    } else {
        const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Strict"));
        // The options come last. The commands that take an item have it in front of them, while
        // FetchHistory takes the options alone.
        QVariantList arguments{given};
        if (member != QLatin1String("FetchHistory"))
            arguments.prepend(app);
        reply = m_app->callApplication(member, arguments);
        // A refused command opens no window.
        if (!accepted)
            QVERIFY(m_app->documents().isEmpty());
    }
    if (accepted) {
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // What an accepted command answers is the business of other tests; here it is enough that
        // it was not refused.
        return;
    }
    // Every refused row shares this number, and the text tells which option was at fault.
    QCOMPARE(errorNumber(reply), 6);
    QCOMPARE(errorText(reply), text);
}

void tst_scripting::closingDocumentAfterTheAnswer()
{
    credentials();
    // A successful reply although the document is on its way out: the answer is not lost with it.
    const QDBusMessage history =
        m_app->callApplication(QStringLiteral("FetchHistory"), {options({{"closingDocument", true}})});
    QVERIFY2(history.type() == QDBusMessage::ReplyMessage, qPrintable(history.errorMessage()));
    // The closing may come after the reply, so it is waited for.
    QTRY_VERIFY(m_app->documents().isEmpty());
    // A failed job's document closes too; without the option it stays.
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Unticketed"));
    // The item was never submitted, so the job fails; the script still gets that job's own number,
    // not one about closing.
    QCOMPARE(errorNumber(m_app->callApplication(
                 QStringLiteral("StapleOnly"), {app, options({{"closingDocument", true}})})),
        1112);
    QTRY_VERIFY(m_app->documents().isEmpty());
    QVERIFY(
        m_app->callApplication(QStringLiteral("FetchHistory"), {options({{"closingDocument", false}})}).type()
        == QDBusMessage::ReplyMessage);
    // Exactly one: the document of the last call stays, and the two before it are gone.
    QCOMPARE(m_app->documents().size(), 1);
    // A document a script addressed itself is not the application's to close.
    const QDBusMessage addressed = m_app->call(
        m_app->documents().value(0), docInterface, "FetchHistory", {options({{"closingDocument", true}})});
    // The option is known to the application's FetchHistory but not to the document's, so the same
    // name is refused as unknown here.
    QCOMPARE(errorText(addressed), QStringLiteral("No such option: closingDocument"));
}

void tst_scripting::otherUsersAreRefused()
{
    // The same objects served for another owner: this test's user is then the stranger.
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other-owner"));
    // The allowed user is set to one more than this process's own id, so each call from here comes
    // from somebody else. The host offers a status and leaves its other functions empty, which is
    // enough because refused calls must not get that far.
    ScriptingService strangers(m_app->delegate().windows().context(),
        ApplicationHost{[] { return QStringLiteral("ready"); }, {}, {}, {}}, other, ::getuid() + 1);
    QVERIFY(strangers.registerObjects());
    // Addressed by the connection's unique name; Kestrane's well-known name would lead to the
    // application under test.
    QDBusMessage message = QDBusMessage::createMethodCall(other.baseService(), ObjectPaths::application,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << ObjectPaths::applicationInterface << QStringLiteral("AEAppStatus");
    QDBusConnection script =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"));
    // Sent without blocking, as the objects that have to answer live in this same process.
    const QDBusMessage refused = ScriptingFixture::answerOf(script.asyncCall(message));
    QCOMPARE(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    // A method is tried as well as a property, since the check has to cover both ways in.
    QDBusMessage submit = QDBusMessage::createMethodCall(other.baseService(), ObjectPaths::application,
        ObjectPaths::applicationInterface, QStringLiteral("MakeDocument"));
    submit << QVariantMap();
    QCOMPARE(ScriptingFixture::answerOf(script.asyncCall(submit)).errorName(),
        QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    // The refused MakeDocument had no effect behind its error.
    QVERIFY(m_app->documents().isEmpty());
    // Taken off the bus while the service object and its connection both still exist.
    strangers.unregisterObjects();
    QDBusConnection::disconnectFromBus(QStringLiteral("other-owner"));
}

void tst_scripting::changesAreAnnounced()
{
    QDBusConnection script =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"));
    // Declared before the recorder that writes to it, so that it is destroyed after it.
    QList<QVariantMap> changes;
    PropertiesChangedRecorder recorder(&changes);
    QVERIFY(script.connect(ObjectPaths::serviceName, ObjectPaths::application,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), &recorder,
        SLOT(changed(QString, QVariantMap, QStringList))));
    // The match rule is sent without waiting: one call makes sure it is in place.
    QVERIFY(m_app->getApp(QStringLiteral("AEAppStatus")).type() == QDBusMessage::ReplyMessage);
    QVERIFY(m_app->setApp(QStringLiteral("AEPollingDelay"), 90.0).type() == QDBusMessage::ReplyMessage);
    // Searched rather than compared with one entry, because other changes may be announced in
    // between.
    QTRY_VERIFY(std::any_of(changes.cbegin(), changes.cend(), [](const QVariantMap &change) {
        return change.value(QStringLiteral("AEPollingDelay")).toDouble() == 90.0;
    }));
    // From here on only later entries count; the first change to 90 lies before this mark.
    const qsizetype before = changes.size();
    // An unchanged value announces nothing.
    QVERIFY(m_app->setApp(QStringLiteral("AEPollingDelay"), 90.0).type() == QDBusMessage::ReplyMessage);
    // Serves as a marker: messages from one sender arrive in order, so once the Documents change
    // is here, an announcement caused by the earlier set would have arrived too.
    m_app->makeDocument();
    QTRY_VERIFY(std::any_of(changes.cbegin() + before, changes.cend(),
        [](const QVariantMap &change) { return change.contains(QStringLiteral("Documents")); }));
    // Meaningful only after the wait above; checked straight after the set, it would pass simply
    // because nothing had arrived yet.
    QVERIFY(std::none_of(changes.cbegin() + before, changes.cend(),
        [](const QVariantMap &change) { return change.contains(QStringLiteral("AEPollingDelay")); }));
}

// --- jobs -------------------------------------------------------------------------------------

void tst_scripting::scriptedSubmissionAnswersWhenStaplingEnds()
{
    credentials();
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Submitted"));
    // Taken before the submission, for comparison with the copy that is kept as the original.
    const QByteArray before = treeHash(app);
    const QDBusMessage reply =
        m_app->callApplication(QStringLiteral("SubmitForNotarizing"), {app, QVariantMap()});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    const QString stapled = reply.arguments().value(0).toString();
    // The answer is the path of the stapled item in a new folder beside the source: Submitted.app
    // ends up in "Submitted - Notarized".
    QCOMPARE(stapled, m_app->work() + QStringLiteral("/Submitted - Notarized/Submitted.app"));
    QVERIFY(QFileInfo(stapled).isDir());
    // The kept original must equal the item as it was before signing, down to its tree hash.
    QCOMPARE(treeHash(m_app->work()
                 + QStringLiteral("/Submitted - Notarized/Submitted - Unmodified Original/Submitted.app")),
        before);
    const QString doc = m_app->documents().value(0);
    // By the time the script has its answer, the document can take the next command. It stays open
    // because closingDocument was not given.
    QCOMPARE(m_app->value(doc, docInterface, "AEDocStatus").toString(), QStringLiteral("ready"));
    QVERIFY(m_app->call(doc, docInterface, "FetchLog")
                .arguments()
                .value(0)
                .toString()
                .contains(QStringLiteral("Submitted")));
}

void tst_scripting::skippingStaplingAnswersAfterTheUpload()
{
    credentials();
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Skipped"));
    const QDBusMessage reply = m_app->callApplication(
        QStringLiteral("SubmitForNotarizing"), {app, options({{"skippingStapling", true}})});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    // The folder is named for what was reached: "Submitted" here, where a stapled item ends in
    // "Notarized".
    QVERIFY2(reply.arguments().value(0).toString().contains(QStringLiteral("Skipped - Submitted")),
        qPrintable(reply.arguments().value(0).toString()));
}

void tst_scripting::scriptedSignOnlyAndStapleOnly()
{
    credentials();
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Signed"));
    const QDBusMessage signedReply = m_app->callApplication(QStringLiteral("SignOnly"), {app, QVariantMap()});
    QVERIFY2(signedReply.type() == QDBusMessage::ReplyMessage, qPrintable(signedReply.errorMessage()));
    // The answer names an item that exists on disk, as with submitting.
    QVERIFY(QFileInfo(signedReply.arguments().value(0).toString()).isDir());

    // An item never submitted has no ticket: the staple-only job fails with its number.
    const QString plain = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Never"));
    const QDBusMessage staple = m_app->callApplication(QStringLiteral("StapleOnly"), {plain, QVariantMap()});
    QCOMPARE(staple.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(errorNumber(staple), 1112);
    // Only the beginning is compared; what follows is the tool's own output.
    QVERIFY2(errorText(staple).startsWith(
                 QStringLiteral("Error Verifying Signing: Error 3 in spctl codesign verification: ")),
        qPrintable(errorText(staple)));
    // Both documents are still there, so a failed job leaves its document open as a successful one
    // does.
    QCOMPARE(m_app->documents().size(), 2);
}

void tst_scripting::historyPages()
{
    credentials();
    // An empty options record is valid, and every option has a default.
    const QDBusMessage first = m_app->callApplication(QStringLiteral("FetchHistory"), {QVariantMap()});
    QVERIFY2(first.type() == QDBusMessage::ReplyMessage, qPrintable(first.errorMessage()));
    const QDBusMessage xml = m_app->callApplication(
        QStringLiteral("FetchHistory"), {options({{"pageToFetch", 0u}, {"xmlOutput", true}})});
    QVERIFY2(xml.type() == QDBusMessage::ReplyMessage, qPrintable(xml.errorMessage()));
    // The XML declaration marks the raw output that was asked for.
    QVERIFY(xml.arguments().value(0).toString().contains(QStringLiteral("<?xml")));
}

void tst_scripting::failureCarriesNumberTextAndObject()
{
    // No Apple ID: the job's final message becomes the script's error.
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("NoCredentials"));
    // Runs before credentials, in a new fixture whose settings hold no account yet.
    const QDBusMessage reply =
        m_app->callApplication(QStringLiteral("SubmitForNotarizing"), {app, QVariantMap()});
    QCOMPARE(errorNumber(reply), 1100);
    // The number is repeated in the error name, so a caller that sees nothing but the name can
    // still tell the failures apart.
    QCOMPARE(reply.errorName(), QStringLiteral("org.kestrane.Kestrane.Error.E1100"));
    QVERIFY2(errorText(reply).startsWith(QStringLiteral("Missing Apple ID: ")), qPrintable(errorText(reply)));

    // A rejected upload carries the item as the offending object.
    credentials();
    // The verdict is forced to invalid and given without delay, so the job goes all the way
    // through the upload before it fails.
    QVERIFY2(
        ScriptingFixture::service().loadScenario(R"({"forcedVerdict": "invalid", "judgingDelaySeconds": 0})"),
        qPrintable(ScriptingFixture::service().error()));
    const QString rejected = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Rejected"));
    const QDBusMessage failed =
        m_app->callApplication(QStringLiteral("SubmitForNotarizing"), {rejected, QVariantMap()});
    QCOMPARE(errorNumber(failed), 1117);
    QVERIFY2(
        errorText(failed).startsWith(QStringLiteral("Notarization Failed: ")), qPrintable(errorText(failed)));
    // The error has the text as its first argument and the offending object as its second: the
    // item's file name, not its full path.
    QCOMPARE(failed.arguments().size(), 2);
    QCOMPARE(failed.arguments().at(1).toString(), QStringLiteral("Rejected.app"));
}

void tst_scripting::twoSubmissionsInParallel()
{
    credentials();
    const QString first = m_app->makeSample(QStringLiteral("app"), QStringLiteral("First"));
    const QString second = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Second"));
    // Both are sent before either is waited for, so the second does not depend on the first being
    // finished.
    QDBusPendingCall one = m_app->send(ObjectPaths::application, ObjectPaths::applicationInterface,
        QStringLiteral("SubmitForNotarizing"), {first, QVariantMap()});
    QDBusPendingCall two = m_app->send(ObjectPaths::application, ObjectPaths::applicationInterface,
        QStringLiteral("SubmitForNotarizing"), {second, QVariantMap()});
    // The order of waiting does not matter: each pending call keeps its own answer until it is
    // asked for.
    const QDBusMessage a = ScriptingFixture::answerOf(one);
    const QDBusMessage b = ScriptingFixture::answerOf(two);
    QVERIFY2(a.type() == QDBusMessage::ReplyMessage, qPrintable(a.errorMessage()));
    QVERIFY2(b.type() == QDBusMessage::ReplyMessage, qPrintable(b.errorMessage()));
    // Each answer names its own item, so the two jobs have not swapped replies.
    QVERIFY(a.arguments().value(0).toString().contains(QStringLiteral("First - Notarized")));
    QVERIFY(b.arguments().value(0).toString().contains(QStringLiteral("Second - Notarized")));
    // Commands given to the application get a document each, which is why neither is refused as
    // busy. The next test sends both to one document.
    QCOMPARE(m_app->documents().size(), 2);
}

void tst_scripting::backToBackCommandsCannotBothStart()
{
    credentials();
    const QString doc = m_app->makeDocument();
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Twice"));
    // Both are on the bus before the application reads the first.
    QDBusPendingCall one = m_app->send(doc, docInterface, QStringLiteral("SignOnly"), {app, QVariantMap()});
    QDBusPendingCall two = m_app->send(doc, docInterface, QStringLiteral("SignOnly"), {app, QVariantMap()});
    // The second is waited for first: its refusal must not depend on the first job having ended.
    const QDBusMessage second = ScriptingFixture::answerOf(two);
    QCOMPARE(errorNumber(second), 1199);
    // The state has to change as the first command is taken. If it changed only once the job was
    // under way, the second could slip in between and start too.
    QCOMPARE(errorText(second), QStringLiteral("Document is busy, status: submitting."));
    QVERIFY2(
        ScriptingFixture::answerOf(one).type() == QDBusMessage::ReplyMessage, "the first runs to its end");
}

void tst_scripting::closingAnsweredCancelled()
{
    credentials();
    // The job waits for its first status query until its document goes.
    m_app->clock().hold();
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Closed"));
    QDBusPendingCall pending = m_app->send(ObjectPaths::application, ObjectPaths::applicationInterface,
        QStringLiteral("SubmitForNotarizing"), {app, QVariantMap()});
    // Signing and uploading come before the first wait, hence the generous two minutes.
    QTRY_VERIFY_WITH_TIMEOUT(m_app->clock().isHoldingAWait(), 120000);
    QCOMPARE(m_app->value(m_app->documents().value(0), docInterface, "AEDocStatus").toString(),
        QStringLiteral("waiting"));
    // The command is still unanswered, so the answer below is brought about by the closing.
    QVERIFY(!pending.isFinished());
    // Close gets a reply of its own, separate from the one that ends the held command.
    QVERIFY(
        m_app->call(m_app->documents().value(0), docInterface, "Close").type() == QDBusMessage::ReplyMessage);
    const QDBusMessage answer = ScriptingFixture::answerOf(pending);
    // Closing does not leave the script hanging: its submission is answered with the number for a
    // cancelled process.
    QCOMPARE(errorNumber(answer), 1118);
    QVERIFY(errorText(answer).startsWith(QStringLiteral("Process Cancelled")));
}

// Fetching and clearing the log answer at once while the document's job command is held, and
// leave that command to be answered by its own run.
void tst_scripting::logCommandsLeaveTheHeldReply()
{
    credentials();
    // Holds the job at its first wait, so the log is used while a reply is certainly outstanding.
    m_app->clock().hold();
    const QString app = m_app->makeSample(QStringLiteral("app"), QStringLiteral("Held"));
    QDBusPendingCall pending = m_app->send(ObjectPaths::application, ObjectPaths::applicationInterface,
        QStringLiteral("SubmitForNotarizing"), {app, QVariantMap()});
    QTRY_VERIFY_WITH_TIMEOUT(m_app->clock().isHoldingAWait(), 120000);
    const QString doc = m_app->documents().value(0);

    const QDBusMessage fetched = m_app->call(doc, docInterface, "FetchLog");
    QCOMPARE(fetched.type(), QDBusMessage::ReplyMessage);
    // This line is in the log before the clearing; the last check relies on that to show that it
    // is gone.
    QVERIFY2(fetched.arguments().value(0).toString().contains(QStringLiteral("Checking for the result")),
        qPrintable(fetched.arguments().value(0).toString()));
    const QDBusMessage cleared = m_app->call(doc, docInterface, "ClearLog");
    QCOMPARE(cleared.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(cleared.arguments(), QVariantList());
    QCOMPARE(m_app->call(doc, docInterface, "FetchLog").arguments(), QVariantList{QString()});
    // None of the three log calls was taken for the answer to the submission, and below the status
    // is still waiting.
    QVERIFY(!pending.isFinished());
    QCOMPARE(m_app->value(doc, docInterface, "AEDocStatus").toString(), QStringLiteral("waiting"));

    // Lets the job run on to its end; until then its answer cannot come.
    m_app->clock().release();
    const QDBusMessage answer = ScriptingFixture::answerOf(pending);
    QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
    // The held command gets its full result, just as if the log had not been touched.
    QCOMPARE(
        answer.arguments().value(0).toString(), m_app->work() + QStringLiteral("/Held - Notarized/Held.app"));
    const QString rest = m_app->call(doc, docInterface, "FetchLog").arguments().value(0).toString();
    // The job goes on writing to the log after it was cleared.
    QVERIFY2(rest.contains(QStringLiteral("Stapling succeeded.")), qPrintable(rest));
    // What was cleared does not come back: the log holds only what was written after ClearLog.
    QVERIFY(!rest.contains(QStringLiteral("Checking for the result")));
}

QTEST_MAIN(tst_scripting)
#include "tst_scripting.moc"
