// Launch against the installed simulator: finding altool (Xcode started in the background, or
// Transporter's own copy), its version through the real tool, the keychain's identities through
// the real `security`, DropDMG's configurations from its files or from the running DropDMG, and a
// whole launch of the application object with items.
#include "JobTestDoubles.h"
#include "PanelRecorder.h"
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "TestJobs.h"
#include "app/AppDelegate.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"
#include "job/DropDMGConfigurations.h"
#include "job/SigningIdentities.h"
#include "job/ToolDiscovery.h"
#include "platform/Defaults.h"
#include "tasks/TavoTaskMaster.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

namespace {

// Programs built with the sanitizers start slowly on a busy machine.
constexpr int BusTimeoutMs = 20000;
// Bounds each wait for a child process to start or to finish. Waits for a bus name use the other
// limit, because a process can be running well before its name appears.
constexpr int ProcessTimeoutMs = 20000;
// Long enough for a second query to show if the change signals were not coalesced.
constexpr int QuietPeriodMs = 4 * DropDMGConfigurations::changeCoalescingMs;

// The name as the identity lists hold it, without the kind of certificate. The common name
// "Developer ID Application: Jane Doe (AB12CD34EF)" in a scenario is expected back as this text.
const QString janeDoe = QStringLiteral("Jane Doe (AB12CD34EF)");
// Relative to the simulator root, like the two executables below, so users of these paths put the
// root in front. The path of xcrun is compared without it.
const QString transporterAltool =
    QStringLiteral("/Applications/Transporter.app/Contents/Frameworks/ITunesServices.framework/Frameworks/"
                   "ITunesSoftwareService.framework/Support/altool");
const QString xcodeExecutable = QStringLiteral("/Applications/Xcode.app/Contents/MacOS/Xcode");
const QString dropDMGExecutable = QStringLiteral("/Applications/DropDMG.app/Contents/MacOS/DropDMG");

// Every configuration file gets the same contents, since the tests compare only names and those
// follow from the file names.
const QByteArray configurationContents = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         "<plist version=\"1.0\"><dict>\n"
                                         "<key>Format</key><string>UDZO</string>\n"
                                         "</dict></plist>\n";

// Asks the bus anew on each call, so it can serve as the condition of a polling wait.
bool isOwned(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name);
}

// The process that owns name on the session bus (GetConnectionUnixProcessID).
std::optional<pid_t> ownerProcess(const QString &name)
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(name);
    // The reply is an error when nobody owns the name. Zero is refused too, because kill() with
    // process 0 would signal the test's own process group.
    if (!pid.isValid() || pid.value() == 0)
        return std::nullopt;
    return pid_t(pid.value());
}

// Ends the program owning name (one the test made start) and waits until the name is free.
bool endNameOwner(const QString &name)
{
    // Fails at once when nobody owns the name, so callers must know that the program is up.
    // Waiting for the name matters: SIGTERM returns before the program has gone, and the next test
    // would still find it registered.
    const std::optional<pid_t> pid = ownerProcess(name);
    if (!pid || ::kill(*pid, SIGTERM) != 0)
        return false;
    return QTest::qWaitFor([&name] { return !isOwned(name); }, BusTimeoutMs);
}

QString executableOf(pid_t pid)
{
    // On Linux this link points at the binary the process is running, with symbolic links already
    // resolved. Compare it with a canonical path only.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // The folder is made first because open() does not create parents. An existing file is
    // truncated, and a short write counts as failure. The file closes on return, so the contents
    // are flushed before the caller goes on.
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
        && file.write(contents) == contents.size();
}

bool addConfiguration(const QString &fileName)
{
    // The folder is shared by all tests of this class and cleanup() removes it after each one, so
    // a test adds the files it needs itself.
    return writeFile(
        DropDMGConfigurations::configurationsFolder() + QLatin1Char('/') + fileName, configurationContents);
}

// The simulated DropDMG application, running while this lives; its output is not ours.
class DropDMGPeer final {
public:
    // Only starts the program and does not wait. Call waitUntilServing() before relying on its bus
    // name.
    explicit DropDMGPeer(const QString &root)
    {
        m_process.setProgram(root + dropDMGExecutable);
        // With the null device for all three channels no pipe can fill up and block the program,
        // and its messages stay out of the test's output.
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
    }
    ~DropDMGPeer() { stop(); }
    DropDMGPeer(const DropDMGPeer &) = delete;
    DropDMGPeer &operator=(const DropDMGPeer &) = delete;

    bool waitUntilServing()
    {
        // A started process is not yet on the bus, so the second wait polls for the name. If the
        // program cannot start, the first wait fails and the second is skipped.
        return m_process.waitForStarted(ProcessTimeoutMs)
            && QTest::qWaitFor([] { return isOwned(DropDMGConfigurations::bundleIdentifier); }, BusTimeoutMs);
    }

    void stop()
    {
        // Makes a second call harmless: tests stop the peer themselves and the destructor then
        // calls this again.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // SIGTERM gives the program the chance to leave by itself. Only when it is still there
        // after the time limit is it killed, so that it does not keep the bus name for the next
        // test.
        if (!m_process.waitForFinished(ProcessTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
};

// Watches DropDMG's traffic on the session bus with dbus-monitor, to count the queries.
class DropDMGTrafficMonitor final {
public:
    DropDMGTrafficMonitor()
    {
        const QString interface = DropDMGConfigurations::interfaceName;
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // The profile format prints one line with tabs for each message, which count() relies on.
        // The two match rules limit the output to calls of the names method and to the change
        // signal. Standard output remains a pipe, as it is the one channel read here.
        m_process.start(QStringLiteral("dbus-monitor"),
            {QStringLiteral("--session"), QStringLiteral("--profile"),
                QStringLiteral("type='method_call',interface='%1',member='%2'")
                    .arg(interface, DropDMGConfigurations::namesMethod),
                QStringLiteral("type='signal',interface='%1',member='%2'")
                    .arg(interface, DropDMGConfigurations::changedSignal)});
    }
    ~DropDMGTrafficMonitor()
    {
        // The monitor runs until it is ended from outside and has nothing to save, so it is killed
        // without asking first.
        m_process.kill();
        m_process.waitForFinished();
    }
    DropDMGTrafficMonitor(const DropDMGTrafficMonitor &) = delete;
    DropDMGTrafficMonitor &operator=(const DropDMGTrafficMonitor &) = delete;

    // A monitor loses its bus names as it starts monitoring; from then on it sees everything.
    bool waitUntilMonitoring()
    {
        // Wait for this before causing any traffic that is to be counted; messages sent earlier
        // would be missing from the totals.
        return m_process.waitForStarted(ProcessTimeoutMs)
            && QTest::qWaitFor([this] { return count("sig", QStringLiteral("NameLost")) > 0; }, BusTimeoutMs);
    }

    // Both totals run from the start of the monitor and are never set back. A test therefore
    // expects 1 after its first query and 2 after the next, not 1 each time.
    int queries() { return count("mc", DropDMGConfigurations::namesMethod); }
    int changeSignals() { return count("sig", DropDMGConfigurations::changedSignal); }

private:
    // Lines of the profile format: TYPE, time, serial, sender, destination, path, interface, member.
    int count(const char *type, const QString &member)
    {
        // Output arrives in pieces that may end in the middle of a line. All text is kept and
        // counted afresh on each call, so a line cut in two is counted once its rest has come, and
        // no line is counted twice.
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        int found = 0;
        for (const QString &line : m_output.split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            // The length test drops lines too short to hold a member, such as the empty one after
            // the last line break. The member must match whole, so a line still cut off inside its
            // name does not count.
            if (fields.size() >= 8 && fields.first() == QLatin1String(type) && fields.last() == member)
                ++found;
        }
        return found;
    }

    QProcess m_process;
    // Everything the monitor has printed so far, needed because reading the pipe empties it.
    QString m_output;
};

} // namespace

// All tests share one simulator root and one service, which are costly to set up. Isolation comes
// from cleanup(), which runs after each test and each data row, so a test may change the scenario
// or the configurations without undoing it.
class tst_startup_simulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void xcodePreferredIsLaunchedInTheBackground();
    void transporterWhenAltHeldOrPreferred_data();
    void transporterWhenAltHeldOrPreferred();
    void versionFromRealAltool_data();
    void versionFromRealAltool();
    void identitiesFromSimulatedKeychain_data();
    void identitiesFromSimulatedKeychain();

    void dropDMGFilesWhenInstalledButNotRunning();
    void dropDMGNamesOverTheBusFollowChanges();
    void slowDropDMGTimesOut();

    void launchWithTwoItems();

private:
    // Returns the path of the new item, or an empty string when the tool fails or takes too long.
    QString makeSample(const QString &kind, const QString &name) const;

    // Holds the simulator root on disk. It is declared before the service so that it is destroyed
    // after it, and the files stay in place while the service lives.
    QTemporaryDir m_dir;
    QString m_root;
    std::unique_ptr<SimulatorService> m_service;
};

void tst_startup_simulator::initTestCase()
{
    // A failure in this function keeps all tests from running, so the conditions they share are
    // checked here once.
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(m_dir.isValid());
    m_root = QFileInfo(m_dir.filePath(QStringLiteral("root"))).absoluteFilePath();
    QString error;
    QVERIFY2(installSimulator(m_root, &error), qPrintable(error));
    m_service = std::make_unique<SimulatorService>(m_root);
    // The service is created from the installed root, so installation has to come first.
    QVERIFY2(m_service->isRunning(), qPrintable(m_service->error()));
    // The application and every program it starts find the simulator here.
    useSimulatorRoot(m_root);
    // Checked up front so that a machine without the tool reports this reason instead of a
    // time-out in the bus test.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")).isEmpty(), "needs dbus-monitor");
}

void tst_startup_simulator::cleanup()
{
    // A failed test may have left Xcode running.
    if (isOwned(ToolDiscovery::xcodeBundleIdentifier))
        QVERIFY(endNameOwner(ToolDiscovery::xcodeBundleIdentifier));
    // Also succeeds when the folder does not exist, as after the tests that add no configuration.
    QVERIFY(QDir(DropDMGConfigurations::configurationsFolder()).removeRecursively());
    // Rows with an empty scenario load nothing and expect the default answers, even right after a
    // row that loaded another one, so they depend on this reset.
    QVERIFY2(m_service->reset(), qPrintable(m_service->error()));
}

void tst_startup_simulator::cleanupTestCase()
{
    // The service ends while the environment variables are still set; they are removed afterwards.
    m_service.reset();
    qunsetenv("KESTRANE_SYSTEM_ROOT");
    qunsetenv("KESTRANE_SIM_STATE");
}

QString tst_startup_simulator::makeSample(const QString &kind, const QString &name) const
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    // The tool is given the kind, the home folder and the name, and prints the path of what it
    // made. The line break after the path is trimmed below.
    process.start(m_root + QStringLiteral("/sim/bin/make-sample"), {kind, QDir::homePath(), name});
    // The exit status is checked before the exit code, because the code means nothing after a
    // crash.
    if (!process.waitForFinished(ProcessTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void tst_startup_simulator::xcodePreferredIsLaunchedInTheBackground()
{
    const QString xcode = ToolDiscovery::xcodeBundleIdentifier;
    // Without this, a program left from before could pass for the one that findAltool() is
    // expected to start.
    QVERIFY(!isOwned(xcode));
    // A missing result becomes an empty string, so a failure shows both values. The path is
    // returned without waiting for Xcode, which is why its name is polled for afterwards.
    QCOMPARE(ToolDiscovery::findAltool(true, false).value_or(QString()), "/usr/bin/xcrun");

    QTRY_VERIFY_WITH_TIMEOUT(isOwned(xcode), BusTimeoutMs);
    const std::optional<pid_t> pid = ownerProcess(xcode);
    QVERIFY(pid.has_value());
    // The root may be reached through a symbolic link, while the process link is resolved, so the
    // expected path is made canonical.
    QCOMPARE(executableOf(*pid), QFileInfo(m_root + xcodeExecutable).canonicalFilePath());
    // Once it runs, the check finds it running rather than starting another.
    QCOMPARE(ToolDiscovery::findAltool(true, false).value_or(QString()), "/usr/bin/xcrun");
    // The same process number shows that no second instance took over the name. If the owner had
    // gone, the 0 would fail the comparison.
    QCOMPARE(ownerProcess(xcode).value_or(0), *pid);

    QVERIFY(endNameOwner(xcode));
}

void tst_startup_simulator::transporterWhenAltHeldOrPreferred_data()
{
    QTest::addColumn<bool>("preferXcode");
    QTest::addColumn<bool>("altHeld");
    // Holding Alt overrides the preference for Xcode, so both rows expect the same path although
    // their first column differs.
    QTest::newRow("Xcode preferred, Alt held") << true << true;
    QTest::newRow("Transporter preferred") << false << false;
}

void tst_startup_simulator::transporterWhenAltHeldOrPreferred()
{
    QFETCH(bool, preferXcode);
    QFETCH(bool, altHeld);
    // The copy inside Transporter is called directly, so its path carries the simulator root.
    QCOMPARE(ToolDiscovery::findAltool(preferXcode, altHeld).value_or(QString()), m_root + transporterAltool);
}

void tst_startup_simulator::versionFromRealAltool_data()
{
    QTest::addColumn<bool>("transporter");
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<uint>("version");
    // Two rows share this scenario to show that the version is found the same way through xcrun
    // and through Transporter's copy.
    const QByteArray version3 = "{\"altoolMajorVersion\": 3}";
    QTest::newRow("xcrun, default") << false << QByteArray() << 4u;
    QTest::newRow("xcrun, version 3") << false << version3 << 3u;
    QTest::newRow("Transporter, version 3") << true << version3 << 3u;
}

void tst_startup_simulator::versionFromRealAltool()
{
    QFETCH(bool, transporter);
    QFETCH(QByteArray, scenario);
    QFETCH(uint, version);
    if (!scenario.isEmpty())
        QVERIFY2(m_service->loadScenario(scenario), qPrintable(m_service->error()));
    // When Transporter is not found the path is empty, and the version comparison below then
    // fails.
    const QString altool =
        transporter ? ToolDiscovery::checkForTransporter().value_or(QString()) : ToolDiscovery::xcrunPath;
    TavoTaskMaster taskMaster;
    QCOMPARE(ToolDiscovery::findVersionNumberOfAltool(taskMaster, altool), version);
}

void tst_startup_simulator::identitiesFromSimulatedKeychain_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QStringList>("identities");
    QTest::addColumn<QStringList>("installerIdentities");
    // Both lists hold the same text because the kind of certificate is left out of the names.
    QTest::newRow("default keychain") << QByteArray() << QStringList{janeDoe} << QStringList{janeDoe};
    // Only valid identities are listed; other kinds of certificate do not count.
    QTest::newRow("expired and other kinds")
        << QByteArray("{\"keychain\": {\"identities\": ["
                      "{\"commonName\": \"Developer ID Application: Old Doe (ZZ99YY88XX)\", "
                      "\"sha1\": \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\", \"team\": \"ZZ99YY88XX\", "
                      "\"valid\": false}, "
                      "{\"commonName\": \"Apple Development: Jane Doe (AB12CD34EF)\", "
                      "\"sha1\": \"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\", \"team\": \"AB12CD34EF\"}, "
                      "{\"commonName\": \"Developer ID Application: Jane Doe (AB12CD34EF)\", "
                      "\"sha1\": \"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\", \"team\": \"AB12CD34EF\"}]}}")
        << QStringList{janeDoe} << QStringList{};
    // The two lists treat emptiness differently: the application identities get a placeholder
    // entry, while the installer identities stay empty.
    QTest::newRow("empty keychain") << QByteArray("{\"keychain\": {\"identities\": []}}")
                                    << QStringList{noIdentitiesPlaceholder} << QStringList{};
}

void tst_startup_simulator::identitiesFromSimulatedKeychain()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QStringList, identities);
    QFETCH(QStringList, installerIdentities);
    if (!scenario.isEmpty())
        QVERIFY2(m_service->loadScenario(scenario), qPrintable(m_service->error()));
    // Run after the scenario is loaded, since the lists are a sample of the keychain at this
    // moment.
    const SigningIdentityLists lists = sampleCodesignIdentities();
    QCOMPARE(lists.identities, identities);
    QCOMPARE(lists.installerIdentities, installerIdentities);
}

void tst_startup_simulator::dropDMGFilesWhenInstalledButNotRunning()
{
    // The names test filter and order together. The hidden file and the text file must drop out.
    // The rest sorts without regard to case and by number, so B2 comes before b10; plain character
    // order would put B2 before alpha.
    for (const char *name : {"b10.plist", "alpha.plist", "B2.plist", ".hidden.plist", "notes.txt"})
        QVERIFY(addConfiguration(QString::fromLatin1(name)));
    // With nobody on the bus to ask, the names below can come only from the folder.
    QVERIFY(!isOwned(DropDMGConfigurations::bundleIdentifier));
    TestDefaults defaults;
    TestContext context(defaults.store);
    DropDMGConfigurations dropDMG(context);

    dropDMG.checkForDropDMG();
    QCOMPARE(context.dropDMGConfigNames(), QStringList({"alpha", "B2", "b10"}));
    QVERIFY(context.hasDropDMG());
}

void tst_startup_simulator::dropDMGNamesOverTheBusFollowChanges()
{
    QVERIFY(addConfiguration(QStringLiteral("Standard.plist")));
    // Started before the peer and before the first check, so that no query escapes the count.
    DropDMGTrafficMonitor monitor;
    QVERIFY(monitor.waitUntilMonitoring());
    DropDMGPeer peer(m_root);
    QVERIFY(peer.waitUntilServing());
    TestDefaults defaults;
    TestContext context(defaults.store);
    DropDMGConfigurations dropDMG(context);

    dropDMG.checkForDropDMG();
    QCOMPARE(context.dropDMGConfigNames(), QStringList({"Standard"}));
    QVERIFY(context.hasDropDMG());
    // The monitor's line comes through its own pipe and may arrive after the names themselves, so
    // the count is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(monitor.queries(), 1, BusTimeoutMs); // asked, not read from the folder

    QVERIFY(dropDMG.startListening());
    // Two files at once: DropDMG announces each change, the application asks once.
    QVERIFY(addConfiguration(QStringLiteral("zeta.plist")));
    QVERIFY(addConfiguration(QStringLiteral("Archive 2.plist")));
    QTRY_COMPARE_WITH_TIMEOUT(
        context.dropDMGConfigNames(), QStringList({"Archive 2", "Standard", "zeta"}), BusTimeoutMs);
    QVERIFY(monitor.changeSignals() >= 1);
    // The names may be right before a superfluous second query goes out. Waiting four coalescing
    // intervals gives it time to show in the count.
    QTest::qWait(QuietPeriodMs);
    // One query from the first check and one for the two new files together.
    QCOMPARE(monitor.queries(), 2);

    dropDMG.stopListening();
    peer.stop();
}

void tst_startup_simulator::slowDropDMGTimesOut()
{
    // The folder has a name, so a list of names could only come from the files.
    QVERIFY(addConfiguration(QStringLiteral("Standard.plist")));
    // Loaded before the peer starts, so the delay is in force when the application asks.
    QVERIFY2(m_service->loadScenario("{\"dropdmgDelaySeconds\": 5}"), qPrintable(m_service->error()));
    DropDMGPeer peer(m_root);
    QVERIFY(peer.waitUntilServing());
    TestDefaults defaults;
    TestContext context(defaults.store);
    // Starts from an earlier list with DropDMG present. Otherwise the empty result below could be
    // just the initial state and not the effect of the time-out.
    context.setDropDMGConfigNames({QStringLiteral("Earlier")}, true);
    DropDMGConfigurations dropDMG(context);

    dropDMG.checkForDropDMG(); // waits for the time-out, which ends before DropDMG answers
    // A running DropDMG that does not answer is not replaced by a look in the folder, although
    // Standard.plist is there.
    QCOMPARE(context.dropDMGConfigNames(), QStringList({DropDMGConfigurations::noneFound}));
    QVERIFY(!context.hasDropDMG());
    peer.stop();
}

void tst_startup_simulator::launchWithTwoItems()
{
    const QString application = makeSample(QStringLiteral("app"), QStringLiteral("Sample"));
    const QString package = makeSample(QStringLiteral("pkg"), QStringLiteral("Installer"));
    QVERIFY(!application.isEmpty() && !package.isEmpty());
    QVERIFY(addConfiguration(QStringLiteral("Standard.plist")));
    QTemporaryDir defaultsDir;
    // A store in a new temporary folder, so that the built-in defaults apply, among them the
    // preference for Xcode.
    Defaults defaults(defaultsDir.filePath(QStringLiteral("defaults.plist")));
    PanelRecorder panels;
    // Stands in for the keyboard and reports no modifiers, so a key held on the test machine
    // cannot switch the launch to Transporter.
    auto delegate = std::make_unique<AppDelegate>(defaults, [] { return Qt::KeyboardModifiers(); });

    delegate->applicationWillFinishLaunching();
    // The items arrive between the two launch calls. By the time launching finishes there are
    // windows for them, and no empty one is added.
    delegate->openFiles({application, package});
    delegate->applicationDidFinishLaunching();

    // The checks made at launch are done once the status is ready; the values compared below
    // depend on that.
    QTRY_COMPARE_WITH_TIMEOUT(delegate->statusString(), "ready", BusTimeoutMs);
    QVERIFY(panels.requests.isEmpty());
    JobWindows &windows = delegate->windows();
    QStringList titles;
    for (MainWinController *controller : windows.allControllers())
        titles.append(windows.windowOf(controller)->title());
    QCOMPARE(titles, QStringList({"Sample.app", "Installer.pkg"})); // no empty window
    QCOMPARE(TestJobs::asJob(windows.allControllers().first())->originalAppletURL(),
        QUrl::fromLocalFile(application));
    QCOMPARE(windows.context().identities(), QStringList{janeDoe});
    QCOMPARE(windows.context().installerIdentities(), QStringList{janeDoe});
    QCOMPARE(windows.context().dropDMGConfigNames(), QStringList{"Standard"});
    // Xcode is preferred by default: it was started, and altool answers through xcrun.
    QCOMPARE(windows.context().altoolPath(), "/usr/bin/xcrun");
    QCOMPARE(windows.context().altoolVersionNumber(), 4u);
    // Xcode registers its name only some time after it was started, and the launch does not wait
    // for it.
    QTRY_VERIFY_WITH_TIMEOUT(isOwned(ToolDiscovery::xcodeBundleIdentifier), BusTimeoutMs);

    delegate->applicationWillTerminate();
    delegate.reset();
    // Objects passed to deleteLater() are normally deleted by the event loop, which does not run
    // here after the reset. Sending these events now deletes them before the test returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(endNameOwner(ToolDiscovery::xcodeBundleIdentifier));
}

// Needs the variant with a full application object, since the launch test creates real windows.
QTEST_MAIN(tst_startup_simulator)
#include "tst_startup_simulator.moc"
