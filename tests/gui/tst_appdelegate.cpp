/*
 * Takes an AppDelegate through launch, opening of items, choice of altool and hand-over between
 * processes, with stub tools under a temporary system root. init() builds a new root and delegate
 * for each run, and launch() plays the order of calls a start needs, then waits until the status
 * leaves "loading". Results are read back from the delegate's windows, their shared context and
 * the status string. The Defaults object lives through the whole run, so a test that stores a
 * setting has to remove it. Tests that claim bus names or objects skip themselves without a
 * session bus and give up what they took.
 */
#include "PanelRecorder.h"
#include "TemporarySystemRoot.h"
#include "TestJobs.h"
#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"
#include "gui/MenuAction.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"
#include "scripting/ScriptingService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// moc reads raw string literals badly: plain literals here.
const QByteArray transporterInfo = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<plist version=\"1.0\"><dict>\n"
                                   "<key>CFBundleIdentifier</key><string>com.apple.TransporterApp</string>\n"
                                   "<key>CFBundleExecutable</key><string>Transporter</string>\n"
                                   "</dict></plist>\n";
// A path as seen inside the system root: addTool() takes it as it stands, while comparisons with
// altoolPath() need pathOf() around it.
const QString transporterAltool =
    QStringLiteral("/Applications/Transporter.app/Contents/Frameworks/ITunesServices.framework/Frameworks/"
                   "ITunesSoftwareService.framework/Support/altool");
// Body of the stub, which prints this banner whatever arguments it gets. The tests expect 4 from
// "4.00.1181", the part before the first dot.
const QByteArray altoolBanner = "echo 'Copyright (c) 2009-2019, Apple Inc. Version 4.00.1181'\n";

// A system root with Transporter's altool and an empty keychain.
bool installTransporter(TemporarySystemRoot &root)
{
    // A listing that ends well but prints nothing stands for a keychain without identities. The
    // first tool that cannot be added ends the set-up.
    if (!root.addTool(QStringLiteral("/usr/bin/security"), "exit 0\n")
        || !root.addTool(transporterAltool, altoolBanner))
        return false;
    // QFile creates a file but no folders, so this has to come after altool was added: its path
    // runs through the same Contents folder.
    QFile info(root.pathOf(QStringLiteral("/Applications/Transporter.app/Contents/Info.plist")));
    // A short write counts as failure too, so no test runs with half a property list.
    return info.open(QIODevice::WriteOnly) && info.write(transporterInfo) == transporterInfo.size();
}

// Gives an absolute path in the home folder and creates nothing there. Most tests need only the
// name, since the window title and the "~/" text are derived from it.
QString item(const QString &name)
{
    return QDir::home().filePath(name);
}

} // namespace

// Qt Test calls init() and cleanup() around each row of a data-driven test, so rows share neither
// root nor delegate. They do share m_defaults.
class tst_appdelegate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void launchWithItems();
    void launchWithOtherKindsOnly();
    void launchWithoutItems();
    void itemsWhileLoadingAreAdded();
    void itemsAfterLaunchOpenAtOnce();
    void windowShowsBeforeTheProbes();
    void noToolFound();
    void altHeldChoosesTransporter_data();
    void altHeldChoosesTransporter();
    void notificationRule_data();
    void notificationRule();
    void secondLaunchHandsItemsOver();
    void nameIsNotTakenWithoutItsObject();

private:
    // Leaves the delegate past "loading", which means "ready" or, when no tool is found,
    // "interacting".
    void launch(const QStringList &items = {});
    QStringList windowTitles() const;

    // Made once in initTestCase() and never renewed, so what one test stores is seen by the next.
    std::unique_ptr<Defaults> m_defaults;
    // Has to outlive the delegate, whose background tools run from it; cleanup() and noToolFound()
    // drop the delegate first.
    std::unique_ptr<TemporarySystemRoot> m_root;
    std::unique_ptr<AppDelegate> m_delegate;
    // Stands in for the keyboard. The delegate's callback reads it at the time of the call, so a
    // test may change it after init().
    Qt::KeyboardModifiers m_modifiers = Qt::NoModifier;
};

void tst_appdelegate::initTestCase()
{
    m_defaults = std::make_unique<Defaults>(Defaults::standardFilePath());
}

void tst_appdelegate::init()
{
    // Without this, the Alt key held in one row would still be held in the next.
    m_modifiers = Qt::NoModifier;
    m_root = std::make_unique<TemporarySystemRoot>();
    // The tools are in place before the delegate exists. A failed check in init() keeps the test
    // itself from running.
    QVERIFY(installTransporter(*m_root));
    // Captures this rather than the current value, so the delegate sees later changes of
    // m_modifiers.
    m_delegate = std::make_unique<AppDelegate>(*m_defaults, [this] { return m_modifiers; });
}

void tst_appdelegate::cleanup()
{
    // The order matters: the delegate goes first, then the objects it left to deleteLater(), and
    // the root's files last. No event loop runs between tests, so deferred deletions have to be
    // sent by hand.
    m_delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_root.reset();
}

// Plays a whole start. A failed check in here returns from this helper only: the test is marked as
// failed, but its own lines go on running.
void tst_appdelegate::launch(const QStringList &items)
{
    // Items arrive between the two notifications, when the status is already "loading" but no
    // window has been opened.
    m_delegate->applicationWillFinishLaunching();
    QCOMPARE(m_delegate->statusString(), "loading");
    // An empty list is not passed on, because openFiles() without usable items differs from no
    // call at all: the former leaves the application without a window, the latter opens
    // "Untitled".
    if (!items.isEmpty())
        m_delegate->openFiles(items);
    m_delegate->applicationDidFinishLaunching();
    // The identities and altool's version arrive from the background (without altool the alert
    // shows at once).
    QTRY_VERIFY(m_delegate->statusString() != "loading");
}

// Titles come in the order of allControllers(), which the tests expect to be the order of opening.
QStringList tst_appdelegate::windowTitles() const
{
    QStringList titles;
    for (MainWinController *controller : m_delegate->windows().allControllers())
        titles.append(m_delegate->windows().windowOf(controller)->title());
    return titles;
}

void tst_appdelegate::launchWithItems()
{
    launch({item(QStringLiteral("My App.app")), item(QStringLiteral("Installer.pkg"))});
    QCOMPARE(m_delegate->statusString(), "ready");
    QCOMPARE(windowTitles(), QStringList({"My App.app", "Installer.pkg"})); // no empty window
    const QList<MainWinController *> controllers = m_delegate->windows().allControllers();
    // The field shortens the home folder to "~", while the job keeps the full file URL, checked
    // next.
    QCOMPARE(TestJobs::asJob(controllers.at(0))->values().text(TextRole::appletNameField), "~/My App.app");
    QCOMPARE(TestJobs::asJob(controllers.at(0))->originalAppletURL(),
        QUrl::fromLocalFile(item(QStringLiteral("My App.app"))));
    // The context holds the real location under the temporary root, not the path as the system
    // would name it.
    QCOMPARE(m_delegate->windows().context().altoolPath(), m_root->pathOf(transporterAltool));
    QCOMPARE(m_delegate->windows().context().altoolVersionNumber(), 4u);
}

// Does not use launch(), since the collected items have to be examined before launching finishes.
void tst_appdelegate::launchWithOtherKindsOnly()
{
    m_delegate->applicationWillFinishLaunching();
    // Extensions are compared exactly: capitals do not count.
    m_delegate->openFiles({item(QStringLiteral("notes.txt")), item(QStringLiteral("Big.APP")),
        item(QStringLiteral("Image.DMG"))});
    // A list that exists but is empty records that items came and none was usable. That is what
    // suppresses the "Untitled" window below.
    QVERIFY(m_delegate->droppedURLs().has_value());
    QVERIFY(m_delegate->droppedURLs()->isEmpty());
    m_delegate->applicationDidFinishLaunching();
    QVERIFY(m_delegate->windows().allControllers().isEmpty());
    // Having no window does not stop the background work, so the status still reaches "ready".
    QTRY_COMPARE(m_delegate->statusString(), "ready");
}

void tst_appdelegate::launchWithoutItems()
{
    // Connected before the launch so that no signal is missed; the count of 1 also rules out a
    // second one.
    QSignalSpy finished(m_delegate.get(), &AppDelegate::launchFinished);
    launch();
    QCOMPARE(windowTitles(), QStringList({"Untitled"}));
    QCOMPARE(finished.size(), 1);
}

// Items from separate calls add up while loading: one from the first and two from the second make
// three, and the windows keep that order.
void tst_appdelegate::itemsWhileLoadingAreAdded()
{
    m_delegate->applicationWillFinishLaunching();
    m_delegate->openFiles({item(QStringLiteral("First.app"))});
    m_delegate->openFiles({item(QStringLiteral("Second.dmg")), item(QStringLiteral("Third.plugin"))});
    QCOMPARE(m_delegate->droppedURLs()->size(), 3);
    m_delegate->applicationDidFinishLaunching();
    // Checked without waiting: the windows are there as soon as applicationDidFinishLaunching()
    // returns, whatever the background tools are doing.
    QCOMPARE(windowTitles(), QStringList({"First.app", "Second.dmg", "Third.plugin"}));
    // No value, as opposed to an empty list, means the collecting is over and later items open
    // directly.
    QVERIFY(!m_delegate->droppedURLs().has_value());
}

void tst_appdelegate::itemsAfterLaunchOpenAtOnce()
{
    launch();
    // The item called "Untitled" has no extension and is refused. The "Untitled" in the expected
    // titles is the window that launch() opened.
    m_delegate->openFiles({item(QStringLiteral("Untitled")), item(QStringLiteral("Tool.fmplugin"))});
    QCOMPARE(windowTitles(), QStringList({"Untitled", "Tool.fmplugin"}));
    QVERIFY(!m_delegate->droppedURLs().has_value());
    // The same item again gets a numbered title.
    m_delegate->openFiles({item(QStringLiteral("Tool.fmplugin"))});
    // Numbering starts at 2: the first window keeps the plain name and the next one gets "-2".
    QCOMPARE(windowTitles().last(), "Tool.fmplugin-2");
}

// The window shows before the identity listing answers: it can start nothing until the listing and
// altool's version have arrived, then it shows them and its own runner is made (altool 4).
void tst_appdelegate::windowShowsBeforeTheProbes()
{
    const QString release = QDir::home().filePath(QStringLiteral("release-security"));
    // Replaces the silent stub from init(). This one polls until the release file exists, so the
    // test decides when the listing answers.
    QVERIFY(m_root->addTool(QStringLiteral("/usr/bin/security"),
        QStringLiteral("while [ ! -e '%1' ]; do sleep 0.01; done\n"
                       "echo '  1) AAAA \"Developer ID Application: Jane Doe (AB12CD34EF)\"'\n")
            .arg(release)
            .toUtf8()));
    QSignalSpy finished(m_delegate.get(), &AppDelegate::launchFinished);
    // launch() cannot be used here: it waits for the status to leave "loading", and that needs the
    // release file, which is made only further down.
    m_delegate->applicationWillFinishLaunching();
    m_delegate->applicationDidFinishLaunching();

    // value(0) gives a null pointer for an empty list, where at(0) would assert.
    MainWinController *document = m_delegate->windows().allControllers().value(0);
    JobContext *job = TestJobs::asJob(document);
    QVERIFY(job);
    JobWindowWidget *window = m_delegate->windows().windowOf(document);
    auto *submit = window->findChild<QPushButton *>(QStringLiteral("submitAppButton"));
    QCOMPARE(m_delegate->statusString(), "loading");
    QVERIFY(TestJobs::awaitsLaunch(*job));
    // Each way to start work is tried, not just the button: the menu item has to be off and
    // beginOperation() itself has to refuse.
    QVERIFY(!submit->isEnabled());
    QVERIFY(!window->validateMenuItem(MenuAction::SignOnly));
    QVERIFY(!job->beginOperation(OperationKind::SignOnly, JobContext::submittingStatus, {}));
    QVERIFY(job->values().list(ListRole::identitiesPopupItems).isEmpty());
    QVERIFY(!TestJobs::hasOwnTaskRunner(*job));
    QCOMPARE(finished.size(), 0);

    // Opening for writing creates the empty file, and that alone ends the stub's loop. The
    // temporary QFile closes it at the end of the statement.
    QFile(release).open(QIODevice::WriteOnly);
    // Runs the event loop until the listing and the version have come in; the checks after it rely
    // on both.
    QTRY_COMPARE(m_delegate->statusString(), "ready");
    QCOMPARE(finished.size(), 1);
    QVERIFY(!TestJobs::awaitsLaunch(*job));
    // Of the listed line, the number, the "AAAA" field and the "Developer ID Application: " prefix
    // are cut away, leaving the name and the team in brackets.
    QCOMPARE(job->values().list(ListRole::identitiesPopupItems), QStringList{"Jane Doe (AB12CD34EF)"});
    QCOMPARE(m_delegate->windows().context().altoolVersionNumber(), 4u);
    QVERIFY(TestJobs::hasOwnTaskRunner(*job));
    QVERIFY(TestJobs::buttons(*job).chooseProviderButtonEnabled());
    QVERIFY(submit->isEnabled());
    QVERIFY(window->validateMenuItem(MenuAction::SignOnly));
}

void tst_appdelegate::noToolFound()
{
    // The delegate made by init() goes before its root is replaced, and a new one is made once the
    // new root is filled.
    m_delegate.reset();
    m_root = std::make_unique<TemporarySystemRoot>(); // neither Xcode nor Transporter
    QVERIFY(m_root->addTool(QStringLiteral("/usr/bin/security"), "exit 0\n"));
    m_delegate = std::make_unique<AppDelegate>(*m_defaults, [this] { return m_modifiers; });
    PanelRecorder panels;
    // Queued before the launch, because the alert comes up during it. Index 0 is the only button,
    // "OK".
    panels.answerButtons({0});
    QSignalSpy terminate(m_delegate.get(), &AppDelegate::terminateRequested);

    // The item is passed to show that even a usable one opens no window when there is no tool.
    launch({item(QStringLiteral("My App.app"))});
    QCOMPARE(m_delegate->statusString(), "interacting");
    panels.verifyOnlyMessage(PanelRequest::Kind::Alert, "Xcode or Transporter Not Found",
        "Notarization cannot be performed without either Xcode.app 10.2 or later installed and running, or "
        "Transporter.app 1.1 or later installed. Both are free downloads from the Apple Store. You should "
        "install one or the other and run it at least once before trying to run Kestrane again.\n\n"
        "On this system Kestrane runs Apple's tools from a system root: set KESTRANE_SYSTEM_ROOT to a "
        "folder that holds them, such as the simulator's root that \"make sim-root\" builds from "
        "Kestrane's sources (\"make run\" starts Kestrane with it).\n\n"
        "Kestrane will now quit.",
        {"OK"});
    // The request to quit follows the answer to the alert through the event loop, so it has to be
    // waited for.
    QTRY_COMPARE(terminate.size(), 1);
    QVERIFY(m_delegate->windows().allControllers().isEmpty());
    // Scripts are not kept waiting: they are answered (refused) once the identities are listed.
    QTRY_VERIFY(!m_delegate->windows().context().isLaunching());
}

// Alt overrides the setting: with Xcode preferred and running, holding it gives Transporter
// instead.
void tst_appdelegate::altHeldChoosesTransporter_data()
{
    QTest::addColumn<bool>("altHeld");
    QTest::addColumn<bool>("preferXcode");
    QTest::addColumn<bool>("expectXcode");
    QTest::newRow("Xcode preferred") << false << true << true;
    QTest::newRow("Alt held") << true << true << false;
    QTest::newRow("Transporter preferred") << false << false << false;
}

void tst_appdelegate::altHeldChoosesTransporter()
{
    QFETCH(bool, altHeld);
    QFETCH(bool, preferXcode);
    QFETCH(bool, expectXcode);
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus");
    // Xcode counts as running while its bus name is owned.
    QDBusConnection xcode =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("xcode"));
    // Owned before the launch, since the choice of altool is made during it. The separate named
    // connection can be closed afterwards without touching the shared session bus connection.
    QVERIFY(xcode.registerService(QStringLiteral("com.apple.dt.Xcode")));
    m_defaults->setValue(QStringLiteral("preferXcodeAltool"), preferXcode);
    m_modifiers = altHeld ? Qt::AltModifier : Qt::NoModifier;

    launch();
    // Everything is undone before the comparison, because a failing QCOMPARE returns at once and
    // would leave the name and the setting to later tests.
    xcode.unregisterService(QStringLiteral("com.apple.dt.Xcode"));
    QDBusConnection::disconnectFromBus(QStringLiteral("xcode"));
    m_defaults->remove(QStringLiteral("preferXcodeAltool"));
    // Xcode's altool is run through xcrun, whose path is expected without the root in front;
    // Transporter's is expected inside the root.
    QCOMPARE(m_delegate->windows().context().altoolPath(),
        expectXcode ? QStringLiteral("/usr/bin/xcrun") : m_root->pathOf(transporterAltool));
}

void tst_appdelegate::notificationRule_data()
{
    QTest::addColumn<QVariantMap>("userInfo");
    QTest::addColumn<bool>("shown");
    QTest::newRow("true") << QVariantMap{{"userInfoShowWhenActiveKey", true}} << true;
    QTest::newRow("false") << QVariantMap{{"userInfoShowWhenActiveKey", false}} << false;
    // A missing key counts as false, even when some other key is true.
    QTest::newRow("absent") << QVariantMap{{"other", true}} << false;
}

void tst_appdelegate::notificationRule()
{
    QFETCH(QVariantMap, userInfo);
    QFETCH(bool, shown);
    QCOMPARE(AppDelegate::shouldPresentNotification(userInfo), shown);
}

// This process plays the first instance, and the built application is started as a real second
// process that has to find it over the bus.
void tst_appdelegate::secondLaunchHandsItemsOver()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus");
    SingleInstance first;
    // The name has to be held before any child starts, since that is how a child learns that an
    // instance is running.
    if (first.claim(m_delegate->scripting()) != SingleInstance::Role::Primary)
        QSKIP("another test owns the application's bus name on this bus");
    launch();
    // Both items exist, so "notes.txt" is left out below because of its kind and not because it is
    // missing. Folders are enough.
    for (const char *name : {"Relative.app", "notes.txt"})
        QVERIFY(QDir::home().mkpath(QLatin1String(name)));

    // A second "kestrane ITEM..." gives its items to this one and ends.
    QProcess second;
    // The names are given without a folder, so the child has to resolve them against its own
    // working directory before handing them over.
    second.setWorkingDirectory(QDir::homePath());
    second.start(qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/app/kestrane"),
        {QStringLiteral("Relative.app"), QStringLiteral("notes.txt")});
    QVERIFY(second.waitForStarted());
    // Waits with the event loop running, because this process must answer the child's bus calls
    // meanwhile. QProcess::waitForFinished() would block those answers.
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(windowTitles(), QStringList({"Untitled", "Relative.app"}));
    QCOMPARE(TestJobs::asJob(m_delegate->windows().allControllers().last())
                 ->values()
                 .text(TextRole::appletNameField),
        "~/Relative.app");

    // Without items a later launch opens a new window; a missing item is named and opens nothing.
    for (const QStringList &arguments : {QStringList{}, QStringList{QStringLiteral("Missing.app")}}) {
        QProcess again;
        again.setWorkingDirectory(QDir::homePath());
        again.start(
            qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/app/kestrane"), arguments);
        QVERIFY(again.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(again.state(), QProcess::NotRunning, 30000);
        QCOMPARE(again.exitCode(), arguments.isEmpty() ? 0 : 1);
        if (!arguments.isEmpty())
            QVERIFY(again.readAllStandardError().contains(
                QDir::home().filePath(QStringLiteral("Missing.app")).toUtf8()));
    }
    QCOMPARE(windowTitles(), QStringList({"Untitled", "Relative.app", "Untitled-2"}));
    // The next test expects the name to be free and puts its own object at
    // SingleInstance::objectPath, on this same connection.
    QDBusConnection::sessionBus().unregisterService(SingleInstance::serviceName);
    m_delegate->scripting().unregisterObjects();
}

// Owning the name while the object cannot be served would make every later launch fail to hand
// its items over.
void tst_appdelegate::nameIsNotTakenWithoutItsObject()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("needs a session bus");
    QObject occupant;
    // A connection holds one object per path, so with this one in place the scripting object
    // cannot be registered there.
    QVERIFY(bus.registerObject(SingleInstance::objectPath, &occupant));
    SingleInstance instance;
    // Standalone rather than Primary: the instance runs on its own and leaves the name alone,
    // which is then checked with the bus itself.
    QCOMPARE(instance.claim(m_delegate->scripting()), SingleInstance::Role::Standalone);
    QVERIFY(!bus.interface()->isServiceRegistered(SingleInstance::serviceName).value());
    bus.unregisterObject(SingleInstance::objectPath);
}

QTEST_MAIN(tst_appdelegate)
#include "tst_appdelegate.moc"
