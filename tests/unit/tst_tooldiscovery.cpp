/*
 * Checks how altool, notarytool and xcrun are found and which notarization client a run ends up
 * with. Each test starts with a new temporary system root, puts fake bundles and small shell
 * scripts into it, and then compares what the ToolDiscovery functions return. Whether an
 * application runs is read from the session bus, so owning its bus name stands in for a running
 * Xcode, and a marker file written by the fake executable shows that it was launched. The
 * NotaryServices tests need none of that: they pass plain values in and compare the result. The
 * tests share only the root and the bus, which is why cleanup() has to wait for the bus name to
 * go.
 */
#include "FakeBundles.h"
#include "TemporarySystemRoot.h"
#include "job/NotaryServices.h"
#include "job/ToolDiscovery.h"
#include "tasks/TavoTaskMaster.h"

#include <QDBusConnection>
#include <QFile>
#include <QTest>

#include <memory>

using ToolDiscovery::AltoolSource;
// Qt Test keeps the values of a data column by their meta type, so both types must be known to it
// before addColumn() can take them.
Q_DECLARE_METATYPE(NotaryService)
Q_DECLARE_METATYPE(NotaryCredentials)

namespace {

// The name of the connection within this process, not a name on the bus. The test that opens it
// and cleanup(), which closes it, must use the same one.
const QString xcodeBus = QStringLiteral("fake-xcode");
// Written as on a real system. addTool() takes it in this form, while the expected results use
// pathOf() to get the place inside the temporary root.
const QString transporterAltool =
    QStringLiteral("/Applications/Transporter.app/Contents/Frameworks/ITunesServices.framework/Frameworks/"
                   "ITunesSoftwareService.framework/Support/altool");

} // namespace

class TestToolDiscovery : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void xcodeNotRunningIsLaunched();
    void xcodeRunningIsUsedAsItIs();
    void xcodeMissingOrUnlaunchable();
    void transporter();
    void sourceOrder_data();
    void sourceOrder();
    void findAltoolFollowsTheOrder();
    void versionOfAltool_data();
    void versionOfAltool();
    void openableItems_data();
    void openableItems();
    void xcodeHasNotarytool_data();
    void xcodeHasNotarytool();
    void automaticChoice_data();
    void automaticChoice();
    void usageLine_data();
    void usageLine();

private:
    // Without the executable the bundle is still found as installed but cannot be launched.
    void installXcode(bool withExecutable = true);
    void installTransporter(bool withAltool = true);
    // The fake Xcode touches this file when it runs, so its existence tells that a launch took
    // place.
    QString launchMarker() const { return m_root->path() + QStringLiteral("/xcode-launched"); }

    // Set between init() and cleanup() only; the helpers above use it without checking.
    std::unique_ptr<TemporarySystemRoot> m_root;
};

void TestToolDiscovery::init()
{
    // A failure in init() keeps the test function from running, so without a bus each test fails
    // here with this message instead of in the middle of a check.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (dbus-run-session)");
    m_root = std::make_unique<TemporarySystemRoot>();
    QVERIFY(m_root->isValid());
}

void TestToolDiscovery::cleanup()
{
    // Only xcodeRunningIsUsedAsItIs() opens this connection. Its own QDBusConnection object is
    // gone by now; while one was still alive, the connection would stay open and the name owned.
    QDBusConnection::disconnectFromBus(xcodeBus);
    // The bus lets the name go after the connection has closed: the next test must not meet it.
    QTRY_VERIFY(!ToolDiscovery::isApplicationRunning(ToolDiscovery::xcodeBundleIdentifier));
    m_root.reset();
}

// Adds the bundle and, if asked, a script as its executable. The marker path is quoted for the
// shell, so that a space in it does not split it.
void TestToolDiscovery::installXcode(bool withExecutable)
{
    addFakeBundle(m_root->path(), QStringLiteral("Xcode"), ToolDiscovery::xcodeBundleIdentifier,
        QStringLiteral("Xcode"));
    if (withExecutable)
        QVERIFY(m_root->addTool(QStringLiteral("/Applications/Xcode.app/Contents/MacOS/Xcode"),
            "touch '" + launchMarker().toUtf8() + "'\n"));
}

// May be called again on the same root: transporter() first adds the bundle alone and then once
// more with its altool.
void TestToolDiscovery::installTransporter(bool withAltool)
{
    addFakeBundle(m_root->path(), QStringLiteral("Transporter"), ToolDiscovery::transporterBundleIdentifier,
        QStringLiteral("Transporter"));
    if (withAltool)
        QVERIFY(m_root->addTool(transporterAltool, "exit 0\n"));
}

// The three inputs say what is installed. Taking away any one of them in turn must be enough for
// the answer no.
void TestToolDiscovery::xcodeHasNotarytool_data()
{
    QTest::addColumn<bool>("xcode");
    QTest::addColumn<bool>("notarytool");
    QTest::addColumn<bool>("xcrun");
    QTest::addColumn<bool>("found");
    QTest::newRow("Xcode with notarytool") << true << true << true << true;
    QTest::newRow("an older Xcode, without it") << true << false << true << false;
    QTest::newRow("no xcrun to run it") << true << true << false << false;
    QTest::newRow("no Xcode") << false << false << true << false;
}

// Found in the installed Xcode whether or not it runs: notarytool needs no running Xcode.
void TestToolDiscovery::xcodeHasNotarytool()
{
    QFETCH(bool, xcode);
    QFETCH(bool, notarytool);
    QFETCH(bool, xcrun);
    if (xcode)
        installXcode();
    // Placed by the same relative path that the code under test exports, so the two cannot drift
    // apart.
    if (notarytool)
        QVERIFY(m_root->addTool(
            QStringLiteral("/Applications/Xcode.app/") + ToolDiscovery::notarytoolRelativePath, "exit 0\n"));
    if (xcrun)
        QVERIFY(m_root->addTool(ToolDiscovery::xcrunPath, "exit 0\n"));
    // QTEST takes the expected value from the column "found" itself, which is why that column is
    // not fetched above.
    QTEST(ToolDiscovery::xcodeHasNotarytool(), "found");
    // Asking for notarytool must leave Xcode alone: the marker could only come from the fake
    // executable.
    QVERIFY(!QFile::exists(launchMarker()));
}

// Automatic: altool where it can still notarize, else notarytool where Xcode has it, else the
// Notary API with a key; a choice of a client is never changed.
void TestToolDiscovery::automaticChoice_data()
{
    QTest::addColumn<NotaryService>("choice");
    QTest::addColumn<bool>("altoolNotarizes");
    QTest::addColumn<bool>("notarytool");
    QTest::addColumn<bool>("apiKey");
    QTest::addColumn<NotaryService>("client");

    using S = NotaryService;
    QTest::newRow("altool that notarizes comes first") << S::Automatic << true << true << true << S::Altool;
    QTest::newRow("else notarytool") << S::Automatic << false << true << true << S::Notarytool;
    QTest::newRow("notarytool without a key") << S::Automatic << false << true << false << S::Notarytool;
    QTest::newRow("else the API with a key") << S::Automatic << false << false << true << S::Api;
    // With nothing available the result is still a definite client, so the run goes on to altool
    // and fails there with its message.
    QTest::newRow("nothing: altool tells what is missing")
        << S::Automatic << false << false << false << S::Altool;
    // From here on each row denies the chosen client what it needs and expects it back all the
    // same: Altool with altoolNotarizes false, Notarytool with notarytool false, Api with apiKey
    // false.
    QTest::newRow("altool chosen") << S::Altool << false << true << true << S::Altool;
    QTest::newRow("notarytool chosen, not found") << S::Notarytool << true << false << true << S::Notarytool;
    QTest::newRow("api chosen without a key") << S::Api << true << true << false << S::Api;
}

// The facts come in as arguments, so nothing is installed for this test. NotaryTools is filled by
// position with three bools; a changed order of its members would still compile and only show
// here. For example, Automatic with {false, true, false} gives Notarytool.
void TestToolDiscovery::automaticChoice()
{
    QFETCH(NotaryService, choice);
    QFETCH(bool, altoolNotarizes);
    QFETCH(bool, notarytool);
    QFETCH(bool, apiKey);
    QTEST(NotaryServices::resolved(choice, NotaryTools{altoolNotarizes, notarytool, apiKey}), "client");
}

// What the log says a run uses: the client, and the credentials by kind and name.
void TestToolDiscovery::usageLine_data()
{
    QTest::addColumn<NotaryService>("service");
    QTest::addColumn<NotaryCredentials>("credentials");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("line");

    // The first two values turn up in the expected line, as Apple ID and keychain item; the third
    // one does not.
    const NotaryCredentials account =
        AppleIDCredentials{"jane@example.com", "notary-password", "JaneDoeAB12"};
    // The two keys differ in where they are kept: this one has a file path and no stored name, the
    // next one a stored name and no path. The line shows the path for the first and just "the
    // keyring" for the second; the issuer is in neither.
    const NotaryCredentials keyFile = APIKeyCredentials{"5a7e-issuer", "K1", "/keys/AuthKey_K1.p8", {}};
    const NotaryCredentials storedKey = APIKeyCredentials{"5a7e-issuer", "K1", {}, "AuthKey_K1"};
    QTest::newRow("altool")
        << NotaryService::Altool << account << false
        << "Notarizing with altool, Apple ID jane@example.com, keychain item notary-password";
    // The profile is wrapped by hand because the stream operator takes the type of its argument as
    // it is, and that must match the column's type exactly. This is also the only row with
    // automatic set, and so the only one with the words in brackets.
    QTest::newRow("notarytool, profile, automatic")
        << NotaryService::Notarytool << NotaryCredentials(ProfileCredentials{"ci"}) << true
        << "Notarizing with notarytool (chosen automatically), keychain profile ci";
    QTest::newRow("notarytool, key file")
        << NotaryService::Notarytool << keyFile << false
        << "Notarizing with notarytool, API key K1 from /keys/AuthKey_K1.p8";
    QTest::newRow("api, key in the keyring") << NotaryService::Api << storedKey << false
                                             << "Notarizing with the Notary API, API key K1 from the keyring";
}

void TestToolDiscovery::usageLine()
{
    QFETCH(NotaryService, service);
    QFETCH(NotaryCredentials, credentials);
    QFETCH(bool, automatic);
    QTEST(NotaryServices::usageLine(service, credentials, automatic), "line");
}

void TestToolDiscovery::xcodeNotRunningIsLaunched()
{
    installXcode();
    // Transporter is there too, to show that the check for Xcode does not depend on Xcode being
    // the only source.
    installTransporter();
    // The answer is the plain system path, not one inside the temporary root as it is for
    // Transporter.
    QCOMPARE(ToolDiscovery::checkForXcode(), std::optional(QStringLiteral("/usr/bin/xcrun")));
    // The launch is not waited for by checkForXcode(), so the script may write its marker some
    // time after the call has returned.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(launchMarker()), 30000);
}

// The name is taken on a connection of its own, so that cleanup() can give it up by closing that
// connection and leave the shared session connection open.
void TestToolDiscovery::xcodeRunningIsUsedAsItIs()
{
    // Running means the bus name is owned; no bundle needs to be installed then.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, xcodeBus);
    QVERIFY(bus.registerService(ToolDiscovery::xcodeBundleIdentifier));
    QVERIFY(ToolDiscovery::isApplicationRunning(ToolDiscovery::xcodeBundleIdentifier));
    QCOMPARE(ToolDiscovery::checkForXcode(), std::optional(QStringLiteral("/usr/bin/xcrun")));
}

void TestToolDiscovery::xcodeMissingOrUnlaunchable()
{
    // If the name were still owned from an earlier test, Xcode would count as running and the
    // empty result below could not come about.
    QVERIFY(!ToolDiscovery::isApplicationRunning(ToolDiscovery::xcodeBundleIdentifier));
    QCOMPARE(ToolDiscovery::checkForXcode(), std::optional<QString>());

    installXcode(false); // a bundle whose executable is missing cannot be launched
    // The bundle itself is found, so the empty result that follows is due to the launch, not to a
    // missing bundle.
    QVERIFY(ToolDiscovery::installedApplication(ToolDiscovery::xcodeBundleIdentifier));
    QCOMPARE(ToolDiscovery::checkForXcode(), std::optional<QString>());
}

// Goes from nothing, to a bundle without altool, to a complete one. Only the last gives a path, so
// an installed bundle alone is not enough.
void TestToolDiscovery::transporter()
{
    QCOMPARE(ToolDiscovery::checkForTransporter(), std::optional<QString>());
    installTransporter(false);
    QCOMPARE(ToolDiscovery::checkForTransporter(), std::optional<QString>());
    installTransporter(true);
    QCOMPARE(ToolDiscovery::checkForTransporter(), std::optional(m_root->pathOf(transporterAltool)));
}

// Alt does not swap the order, it asks for Transporter: it changes the result when Xcode is
// preferred and leaves it alone when Transporter comes first already.
void TestToolDiscovery::sourceOrder_data()
{
    QTest::addColumn<bool>("preferXcode");
    QTest::addColumn<bool>("altHeld");
    QTest::addColumn<AltoolSource>("first");
    QTest::newRow("prefer Xcode") << true << false << AltoolSource::Xcode;
    QTest::newRow("prefer Xcode, Alt held") << true << true << AltoolSource::Transporter;
    QTest::newRow("prefer Transporter") << false << false << AltoolSource::Transporter;
    QTest::newRow("prefer Transporter, Alt held") << false << true << AltoolSource::Transporter;
}

void TestToolDiscovery::sourceOrder()
{
    QFETCH(bool, preferXcode);
    QFETCH(bool, altHeld);
    QFETCH(AltoolSource, first);
    const QList<AltoolSource> order = ToolDiscovery::altoolSourceOrder(preferXcode, altHeld);
    QCOMPARE(order.size(), 2);
    QCOMPARE(order[0], first);
    // With two entries that differ, no source is tried twice and the second is a real fallback.
    QVERIFY(order[1] != first);
}

void TestToolDiscovery::findAltoolFollowsTheOrder()
{
    QCOMPARE(ToolDiscovery::findAltool(true, false), std::optional<QString>());

    installXcode();
    // Transporter is preferred here but not installed, so the search moves on to the second
    // source.
    QCOMPARE(ToolDiscovery::findAltool(false, false), std::optional(QStringLiteral("/usr/bin/xcrun")));

    installTransporter();
    // From here on both are installed and the order alone decides: the same root gives xcrun or
    // Transporter's altool depending on the two flags.
    QCOMPARE(ToolDiscovery::findAltool(true, false), std::optional(QStringLiteral("/usr/bin/xcrun")));
    QCOMPARE(ToolDiscovery::findAltool(true, true), std::optional(m_root->pathOf(transporterAltool)));
    QCOMPARE(ToolDiscovery::findAltool(false, false), std::optional(m_root->pathOf(transporterAltool)));
}

// Each script is the body of a fake altool. The expected number is the part before the first dot,
// so 4.00.1181 gives 4.
void TestToolDiscovery::versionOfAltool_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("throughXcrun");
    QTest::addColumn<uint>("version");

    const QByteArray banner4 = "echo 'altool 4.00.1181 (1181)'\n"
                               "echo 'Copyright (c) 2009-2019, Apple Inc. Version 4.00.1181'\n";
    QTest::newRow("Transporter, version 4") << banner4 << false << 4u;
    QTest::newRow("xcrun altool -h, version 4") << banner4 << true << 4u;
    QTest::newRow("banner on standard error")
        << QByteArray("echo 'Copyright (c) 2019 Apple Inc. Version 3.1.1' >&2\n") << false << 3u;
    // Where no version can be read, be it for other text or for no output at all, the result is 1
    // and not an error.
    QTest::newRow("no banner") << QByteArray("echo 'usage: altool [options]'\n") << false << 1u;
    QTest::newRow("no output") << QByteArray("exit 1\n") << false << 1u;
}

void TestToolDiscovery::versionOfAltool()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, throughXcrun);
    QFETCH(uint, version);

    // The tool answers only to "-h" (through xcrun: "altool -h").
    const QByteArray expected = throughXcrun ? "altool -h" : "-h";
    // With any other arguments the script ends before it prints a banner. The version would then
    // come out as 1, and the rows that expect 4 or 3 would fail.
    const QByteArray guarded = "[ \"$*\" = '" + expected + "' ] || exit 9\n" + script;
    const QString path = throughXcrun ? QStringLiteral("/usr/bin/xcrun") : transporterAltool;
    QVERIFY(m_root->addTool(path, guarded));
    // These are the two forms findAltool() returns: the plain path for xcrun, and a path inside
    // the root for Transporter's altool.
    const QString altoolPath = throughXcrun ? path : m_root->pathOf(path);

    TavoTaskMaster taskMaster;
    QCOMPARE(ToolDiscovery::findVersionNumberOfAltool(taskMaster, altoolPath), version);
}

// No item is created, so the path alone decides. The last extension must match in lower case, and
// a slash at the end is ignored: "My.app.zip" counts as zip and is refused, "My App.app/" counts
// as app.
void TestToolDiscovery::openableItems_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("openable");
    QTest::newRow("app") << QStringLiteral("/tmp/My App.app") << true;
    QTest::newRow("app with a trailing slash") << QStringLiteral("/tmp/My App.app/") << true;
    QTest::newRow("dmg") << QStringLiteral("Product.dmg") << true;
    QTest::newRow("pkg") << QStringLiteral("/x/Installer.pkg") << true;
    QTest::newRow("plugin") << QStringLiteral("/x/Thing.plugin") << true;
    QTest::newRow("fmplugin") << QStringLiteral("/x/Thing.fmplugin") << true;
    QTest::newRow("capitals") << QStringLiteral("/tmp/My App.APP") << false;
    QTest::newRow("mixed case") << QStringLiteral("/tmp/Product.Dmg") << false;
    QTest::newRow("other") << QStringLiteral("/tmp/readme.txt") << false;
    QTest::newRow("no extension") << QStringLiteral("/tmp/app") << false;
    QTest::newRow("extension in the middle") << QStringLiteral("/tmp/My.app.zip") << false;
}

void TestToolDiscovery::openableItems()
{
    QFETCH(QString, path);
    QFETCH(bool, openable);
    QCOMPARE(ToolDiscovery::isOpenableItem(path), openable);
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// below for its slots to be found.
QTEST_MAIN(TestToolDiscovery)
#include "tst_tooldiscovery.moc"
