// kestrane --headless as a process when what it stands on goes: started without a session bus,
// its bus gone while a tool runs, killed outright while a tool runs. It never stays behind
// without a way in, and no tool of its jobs outlives it.
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "TreeHash.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {
constexpr int startTimeoutMs = 60000;
// A codesign that would sleep this long is seen running, then seen gone long before.
const QByteArray slowCodesign = R"({"toolDelays": {"codesign": 300}})";
} // namespace

class tst_headless_faults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void withoutASessionBus();
    void busGoneEndsTheRunningJob();
    void killedOutrightTakesItsToolAlong();

private:
    QProcess *startProcess(const QString &program, const QStringList &arguments);
    int ctl(const QStringList &arguments);
    void startKestrane();
    // A headless submission of a new sample left running in its codesign.
    void submitUntilCodesignRuns();
    bool codesignRuns() const;

    QTemporaryDir m_rootDir;
    QString m_root;
    std::unique_ptr<SimulatorService> m_service;
    std::unique_ptr<QTemporaryDir> m_work;
    QProcessEnvironment m_environment;
    QList<QProcess *> m_processes;
    QProcess *m_kestrane = nullptr;
    QString m_app;
    QByteArray m_appHash;
};

void tst_headless_faults::initTestCase()
{
    m_root = m_rootDir.filePath(QStringLiteral("root"));
    QString error;
    QVERIFY2(installSimulator(m_root, &error), qPrintable(error));
    m_service = std::make_unique<SimulatorService>(m_root);
    QVERIFY2(m_service->start(), qPrintable(m_service->error()));
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

void tst_headless_faults::init()
{
    QVERIFY(m_service->reset());
    m_work = std::make_unique<QTemporaryDir>();
    m_environment = m_service->environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        m_environment.remove(QString::fromLatin1(name));
}

void tst_headless_faults::cleanup()
{
    for (QProcess *process : std::as_const(m_processes)) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
        delete process;
    }
    m_processes.clear();
    m_kestrane = nullptr;
}

QProcess *tst_headless_faults::startProcess(const QString &program, const QStringList &arguments)
{
    auto *process = new QProcess;
    m_processes.append(process);
    process->setProcessEnvironment(m_environment);
    process->start(program, arguments);
    return process;
}

int tst_headless_faults::ctl(const QStringList &arguments)
{
    QProcess *process = startProcess(
        qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/scripting/ctl/kestranectl"),
        arguments);
    process->waitForFinished(startTimeoutMs);
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

void tst_headless_faults::startKestrane()
{
    m_kestrane =
        startProcess(qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/app/kestrane"),
            {QStringLiteral("--headless")});
    QVERIFY(m_kestrane->waitForStarted());
    QVERIFY(QTest::qWaitFor(
        [this] {
            return ctl({QStringLiteral("get"), QStringLiteral("AEAppStatus")}) == 0;
        },
        startTimeoutMs));
}

bool tst_headless_faults::codesignRuns() const
{
    // The tool's argv[0] is its system path; the item it signs is this test's.
    return QProcess::execute(QStringLiteral("pgrep"),
               {QStringLiteral("-f"),
                   QStringLiteral("^/usr/bin/codesign .*") + QRegularExpression::escape(m_work->path())})
        == 0;
}

void tst_headless_faults::submitUntilCodesignRuns()
{
    QProcess maker;
    maker.start(m_root + QStringLiteral("/sim/bin/make-sample"),
        {QStringLiteral("app"), m_work->path(), QStringLiteral("Orphan")});
    QVERIFY(maker.waitForFinished());
    m_app = QString::fromUtf8(maker.readAllStandardOutput()).trimmed();
    m_appHash = treeHash(m_app);
    QVERIFY(m_service->loadScenario(slowCodesign));
    QCOMPARE(ctl({"set", "AEAppleID", "jane@example.com"}), 0);
    QCOMPARE(ctl({"set", "AEAppPassword", "notary-password"}), 0);
    QCOMPARE(ctl({"set", "AEActiveIdentity", "Jane Doe (AB12CD34EF)"}), 0);
    startProcess(
        qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/scripting/ctl/kestranectl"),
        {QStringLiteral("submit"), m_app});
    QTRY_VERIFY_WITH_TIMEOUT(codesignRuns(), startTimeoutMs);
}

void tst_headless_faults::withoutASessionBus()
{
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + m_work->filePath(QStringLiteral("no-bus-here")));
    QProcess *kestrane =
        startProcess(qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/app/kestrane"),
            {QStringLiteral("--headless")});
    QVERIFY(kestrane->waitForFinished(startTimeoutMs));
    QCOMPARE(kestrane->exitCode(), 1);
    QVERIFY(QString::fromUtf8(kestrane->readAllStandardError())
                .contains(QStringLiteral("Kestrane: no session bus to serve scripts on")));
}

// The bus Kestrane was started on goes away: its running job ends as quitting ends it (the
// tool is stopped), and the process leaves instead of staying behind unreachable.
void tst_headless_faults::busGoneEndsTheRunningJob()
{
    QProcess *bus = startProcess(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY(bus->waitForReadyRead(startTimeoutMs));
    const QString address = QString::fromUtf8(bus->readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    startKestrane();
    submitUntilCodesignRuns();

    bus->terminate();
    QVERIFY(bus->waitForFinished(startTimeoutMs));
    QVERIFY(m_kestrane->waitForFinished(startTimeoutMs));
    QCOMPARE(m_kestrane->exitStatus(), QProcess::NormalExit);
    QVERIFY(QString::fromUtf8(m_kestrane->readAllStandardError())
                .contains(QStringLiteral(
                    "Kestrane: the session bus has gone; ending the running jobs and quitting.")));
    QTRY_VERIFY_WITH_TIMEOUT(!codesignRuns(), startTimeoutMs);
    QCOMPARE(treeHash(m_app), m_appHash);
}

// kill -9 gives Kestrane no chance to end anything: its tool must go with it all the same.
void tst_headless_faults::killedOutrightTakesItsToolAlong()
{
    startKestrane();
    submitUntilCodesignRuns();

    ::kill(pid_t(m_kestrane->processId()), SIGKILL);
    QVERIFY(m_kestrane->waitForFinished(startTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(!codesignRuns(), startTimeoutMs);
    QCOMPARE(treeHash(m_app), m_appHash);
}

QTEST_MAIN(tst_headless_faults)
#include "tst_headless_faults.moc"
