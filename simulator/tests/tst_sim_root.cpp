// The installed system root: its layout, and Xcode.app's hold on its bus name.
#include "SimulatorRoot.h"
#include "ToolRun.h"
#include "platform/PropertyList.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An upper limit, not a pause: the waits for the bus name and for the exit return as soon as their
// condition holds, so only a hung program costs the full 20 seconds.
constexpr int BusTimeoutMs = 20000;
const QString xcodeName = QStringLiteral("com.apple.dt.Xcode");
const QString transporterAltool =
    QStringLiteral("/Applications/Transporter.app/Contents/Frameworks/ITunesServices.framework/Frameworks/"
                   "ITunesSoftwareService.framework/Support/altool");

// The bus is asked afresh at each call, which lets the polling macros see the name come and go. It
// needs a connected session bus, so the test checks the connection before its first call.
bool isOwned(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name);
}

} // namespace

// Qt Test runs the private slots in the order declared here. initTestCase() installs one root and
// the later tests share it, so a test that changed the installed programs would affect those after
// it.
class TestSimRoot final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void installsProgramsAsCopies_data();
    void installsProgramsAsCopies();
    void installsBundleInformation_data();
    void installsBundleInformation();
    void installingAgainKeepsState();
    void installerNamesMissingPrograms();

    void xcodeOwnsItsBusNameUntilEnded();

private:
    // Owns the directory and removes it with everything inside on destruction. The root is a
    // subdirectory, which leaves room beside it for the second target used by
    // installerNamesMissingPrograms().
    QTemporaryDir m_dir;
    QString m_root;
};

void TestSimRoot::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.filePath(QStringLiteral("root"));
    QString error;
    QVERIFY2(installSimulator(m_root, &error), qPrintable(error));
}

// Each row pairs a path inside the root with the name of the built program expected there. Several
// paths may share one program: altool appears under both Xcode.app and Transporter.app, hdiutil
// under both /usr/bin and /sim/bin.
void TestSimRoot::installsProgramsAsCopies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("built");
    for (const char *tool :
        {"xcrun", "codesign", "productsign", "xattr", "ditto", "hdiutil", "security", "file"})
        QTest::newRow(tool) << QStringLiteral("/usr/bin/%1").arg(tool) << tool;
    QTest::newRow("spctl") << "/usr/sbin/spctl"
                           << "spctl";
    QTest::newRow("altool") << "/Applications/Xcode.app/Contents/Developer/usr/bin/altool"
                            << "altool";
    QTest::newRow("stapler") << "/Applications/Xcode.app/Contents/Developer/usr/bin/stapler"
                             << "stapler";
    QTest::newRow("Xcode") << "/Applications/Xcode.app/Contents/MacOS/Xcode"
                           << "Xcode";
    QTest::newRow("Transporter's altool") << transporterAltool << "altool";
    QTest::newRow("DropDMG") << "/Applications/DropDMG.app/Contents/MacOS/DropDMG"
                             << "DropDMG";
    QTest::newRow("kestrane-sim") << "/sim/kestrane-sim"
                                  << "kestrane-sim";
    QTest::newRow("private copy") << "/sim/bin/hdiutil"
                                  << "hdiutil";
}

void TestSimRoot::installsProgramsAsCopies()
{
    QFETCH(QString, path);
    QFETCH(QString, built);
    const QFileInfo installed(m_root + path);
    QVERIFY2(installed.isFile() && installed.isExecutable(), qPrintable(path));
    // QFileInfo follows links, so the checks for file type, execute permission and size would also
    // pass for a link to the build directory. This line is what proves a copy.
    QVERIFY(!installed.isSymLink());
    QCOMPARE(installed.size(), QFileInfo(simulatorProgram(built)).size());
}

void TestSimRoot::installsBundleInformation_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("executable");
    QTest::newRow("Xcode") << "Xcode.app"
                           << "com.apple.dt.Xcode"
                           << "Xcode";
    QTest::newRow("Transporter") << "Transporter.app"
                                 << "com.apple.TransporterApp"
                                 << "Transporter";
    QTest::newRow("DropDMG") << "DropDMG.app"
                             << "com.c-command.DropDMG"
                             << "DropDMG";
}

void TestSimRoot::installsBundleInformation()
{
    QFETCH(QString, bundle);
    QFETCH(QString, identifier);
    QFETCH(QString, executable);
    const Result<PropertyList> info =
        PropertyList::readFile(QStringLiteral("%1/Applications/%2/Contents/Info.plist").arg(m_root, bundle));
    QVERIFY2(info.ok(), qPrintable(info.error()));
    QCOMPARE(info->value(QStringLiteral("CFBundleIdentifier")).toString(), identifier);
    QCOMPARE(info->value(QStringLiteral("CFBundleExecutable")).toString(), executable);
}

// An empty marker stands for saved state. Opening it for writing creates the file but no
// directories, so the first installation must already have made /sim/state.
void TestSimRoot::installingAgainKeepsState()
{
    const QString marker = m_root + QStringLiteral("/sim/state/marker");
    QFile file(marker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QString error;
    QVERIFY2(installSimulator(m_root, &error), qPrintable(error));
    QVERIFY(QFileInfo::exists(marker));
    QVERIFY(QFileInfo(m_root + QStringLiteral("/Volumes")).isDir());
}

// The installer gets an empty program directory and a fresh target. Because other/usr must not
// exist afterwards, it has to look for missing programs before it copies any into place.
void TestSimRoot::installerNamesMissingPrograms()
{
    QTemporaryDir emptyBin;
    const QString installer =
        qEnvironmentVariable("KESTRANE_SOURCE_DIR") + QStringLiteral("/simulator/install/install-sim-root");
    const ToolRun run = runProgram(installer, {emptyBin.path(), m_dir.filePath(QStringLiteral("other"))});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("programs missing") && run.err.contains(" codesign"), run.err.constData());
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("other/usr"))));
}

void TestSimRoot::xcodeOwnsItsBusNameUntilEnded()
{
    QVERIFY2(
        QDBusConnection::sessionBus().isConnected(), "run the suite on a session bus (dbus-run-session)");
    // Guards the later checks: if another process on this bus already held the name, the wait
    // below would succeed without the program under test.
    QVERIFY(!isOwned(xcodeName));
    const QString program = m_root + QStringLiteral("/Applications/Xcode.app/Contents/MacOS/Xcode");
    QProcess xcode;
    xcode.start(program, {});
    QVERIFY(xcode.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(isOwned(xcodeName), BusTimeoutMs);

    // Launching it again leaves the running one in charge.
    const ToolRun second = runProgram(program, {});
    QCOMPARE(second.status, 0);
    QCOMPARE(xcode.state(), QProcess::Running);
    QVERIFY(isOwned(xcodeName));

    // terminate() sends SIGTERM on Unix. NormalExit then shows that the program handled the signal
    // and exited by itself, since death by the signal would be reported as a crash.
    xcode.terminate();
    QVERIFY(xcode.waitForFinished(BusTimeoutMs));
    QCOMPARE(xcode.exitStatus(), QProcess::NormalExit);
    QTRY_VERIFY_WITH_TIMEOUT(!isOwned(xcodeName), BusTimeoutMs);
}

QTEST_GUILESS_MAIN(TestSimRoot)
#include "tst_sim_root.moc"
