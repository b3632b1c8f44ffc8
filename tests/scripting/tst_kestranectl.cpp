// kestranectl from the shell against kestrane --headless, both real processes, with no display:
// properties, refusals as "error NUMBER: TEXT" with exit status 1, a whole submission, the log,
// Quit and SIGTERM ending a running job.
#include "SimulatorRoot.h"
#include "SimulatorService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {
constexpr int startTimeoutMs = 60000;
constexpr int jobTimeoutMs = 300000;

struct Run {
    int status = -1;
    QString output;
    QString error;
};
} // namespace

class tst_kestranectl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void helpAndUsage();
    void propertiesFromTheShell();
    void refusalsOnStandardError();
    void documentsAndTheirLog();
    void submitsHeadless();
    void sigtermEndsRunningJobs();

private:
    Run ctl(const QStringList &arguments, int timeoutMs = startTimeoutMs) const;
    void startKestrane();
    QString makeSample(const QString &name) const;
    void credentials();

    QTemporaryDir m_rootDir;
    QString m_root;
    std::unique_ptr<SimulatorService> m_service;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QProcess> m_kestrane;
    QProcessEnvironment m_environment;
};

void tst_kestranectl::initTestCase()
{
    m_root = m_rootDir.filePath(QStringLiteral("root"));
    QString error;
    QVERIFY2(installSimulator(m_root, &error), qPrintable(error));
    m_service = std::make_unique<SimulatorService>(m_root);
    QVERIFY2(m_service->start(), qPrintable(m_service->error()));
    m_environment = m_service->environment();
    // No display of any kind: the headless application must not need one.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        m_environment.remove(QString::fromLatin1(name));
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

void tst_kestranectl::init()
{
    QVERIFY(m_service->reset());
    m_work = std::make_unique<QTemporaryDir>();
    if (QByteArray(QTest::currentTestFunction()) != "helpAndUsage")
        startKestrane();
}

void tst_kestranectl::cleanup()
{
    if (m_kestrane && m_kestrane->state() != QProcess::NotRunning) {
        ctl({QStringLiteral("quit")});
        if (!m_kestrane->waitForFinished(startTimeoutMs))
            m_kestrane->kill();
        m_kestrane->waitForFinished();
    }
    m_kestrane.reset();
}

Run tst_kestranectl::ctl(const QStringList &arguments, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(m_work ? m_work->path() : QDir::homePath());
    process.start(
        qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/scripting/ctl/kestranectl"),
        arguments);
    process.waitForFinished(timeoutMs);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError())};
}

void tst_kestranectl::startKestrane()
{
    m_kestrane = std::make_unique<QProcess>();
    m_kestrane->setProcessEnvironment(m_environment);
    m_kestrane->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_kestrane->start(qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/app/kestrane"),
        {QStringLiteral("--headless")});
    QVERIFY(m_kestrane->waitForStarted());
    QVERIFY(QTest::qWaitFor(
        [this] {
            return ctl({QStringLiteral("get"), QStringLiteral("AEAppStatus")}).output
                == QStringLiteral("ready\n");
        },
        startTimeoutMs));
}

QString tst_kestranectl::makeSample(const QString &name) const
{
    QProcess maker;
    maker.start(
        m_root + QStringLiteral("/sim/bin/make-sample"), {QStringLiteral("app"), m_work->path(), name});
    maker.waitForFinished();
    return QString::fromUtf8(maker.readAllStandardOutput()).trimmed();
}

void tst_kestranectl::credentials()
{
    QCOMPARE(ctl({"set", "AEAppleID", "jane@example.com"}).status, 0);
    QCOMPARE(ctl({"set", "AEAppPassword", "notary-password"}).status, 0);
    QCOMPARE(ctl({"set", "AEActiveIdentity", "Jane Doe (AB12CD34EF)"}).status, 0);
}

void tst_kestranectl::helpAndUsage()
{
    const Run help = ctl({QStringLiteral("--help")});
    QCOMPARE(help.status, 0);
    QVERIFY(help.output.contains(QStringLiteral("usage: kestranectl COMMAND")));
    QCOMPARE(ctl({QStringLiteral("frobnicate")}).status, 2);
    // Nobody to talk to: a clear error, not a hang.
    const Run nobody = ctl({QStringLiteral("get"), QStringLiteral("AEAppStatus")});
    QCOMPARE(nobody.status, 1);
    QVERIFY2(nobody.error.startsWith(QStringLiteral("error: ")), qPrintable(nobody.error));
}

void tst_kestranectl::propertiesFromTheShell()
{
    QCOMPARE(ctl({"get", "AEAppleID"}).output, QStringLiteral("missing value\n"));
    QCOMPARE(ctl({"set", "AEPollingDelay", "5"}).status, 0);
    QCOMPARE(ctl({"get", "AEPollingDelay"}).output, QStringLiteral("20\n"));
    QCOMPARE(ctl({"set", "AEAllowCamera", "true"}).status, 0);
    QCOMPARE(ctl({"get", "AEAllowCamera"}).output, QStringLiteral("true\n"));
    QCOMPARE(ctl({"get", "AEDeveloperIdentities"}).output, QStringLiteral("Jane Doe (AB12CD34EF)\n"));
    credentials();
    QCOMPARE(ctl({"get", "AEAppleID"}).output, QStringLiteral("jane@example.com\n"));
    QCOMPARE(ctl({"set", "AEAppleID", "missing value"}).status, 0);
    QCOMPARE(ctl({"get", "AEAppleID"}).output, QStringLiteral("missing value\n"));
    const Run record = ctl({"properties"});
    QCOMPARE(record.status, 0);
    QCOMPARE(record.output.count(u'\n'), 29);
    QVERIFY(record.output.startsWith(QStringLiteral("name: Kestrane\nversion: ")));
    QVERIFY(record.output.contains(QStringLiteral("\nAEAppStatus: ready\nAEPollingDelay: 20\n")));
}

void tst_kestranectl::refusalsOnStandardError()
{
    const Run remembered = ctl({"get", "AERememberAppleID"});
    QCOMPARE(remembered.status, 1);
    QCOMPARE(remembered.output, QString());
    QCOMPARE(remembered.error, QStringLiteral("error 1204: No longer supported.\n"));
    QCOMPARE(ctl({"set", "AEAppStatus", "ready"}).error, QStringLiteral("error -10003: \n"));
    QCOMPARE(ctl({"set", "AEActiveIdentity", "Nobody"}).error, QStringLiteral("error 6: \n"));
    const Run zip = ctl({"submit", "Item.zip"});
    QCOMPARE(zip.status, 1);
    QCOMPARE(zip.error, QStringLiteral("error 6: \n"));
    QCOMPARE(ctl({"documents"}).output, QString());
}

void tst_kestranectl::documentsAndTheirLog()
{
    const Run made = ctl({"make", "AEAppleID", "jane@example.com", "AEAllowAudio", "true"});
    QCOMPARE(made.status, 0);
    const QString id = made.output.trimmed();
    QVERIFY(!id.isEmpty());
    QCOMPARE(ctl({"documents"}).output, id + u'\n');
    QCOMPARE(ctl({"windows"}).output, QString());
    QCOMPARE(ctl({"document", id, "get", "AEAppleID"}).output, QStringLiteral("jane@example.com\n"));
    QCOMPARE(ctl({"document", id, "get", "AEAllowAudio"}).output, QStringLiteral("true\n"));
    QCOMPARE(ctl({"document", id, "get", "AEDocStatus"}).output, QStringLiteral("ready\n"));
    QCOMPARE(ctl({"document", id, "set", "AEDocStatus", "ready"}).error, QStringLiteral("error -10003: \n"));
    const Run config = ctl({"document", id, "set", "AEDropDMGConfig", "No Such"});
    QCOMPARE(config.error, QStringLiteral("error 1203: No such DropDMG configuration available.\n"));
    QCOMPARE(ctl({"document", id, "fetch-log"}).status, 0);
    QCOMPARE(ctl({"document", id, "clear-log"}).status, 0);
    QCOMPARE(ctl({"document", id, "close"}).status, 0);
    QVERIFY(QTest::qWaitFor([this] { return ctl({"documents"}).output.isEmpty(); }, startTimeoutMs));
}

void tst_kestranectl::submitsHeadless()
{
    credentials();
    const QString app = makeSample(QStringLiteral("Shell App"));
    const Run submitted = ctl({"submit", app}, jobTimeoutMs);
    QVERIFY2(submitted.status == 0, qPrintable(submitted.error));
    const QString stapled = m_work->path() + QStringLiteral("/Shell App - Notarized/Shell App.app");
    QCOMPARE(submitted.output, stapled + u'\n');
    QVERIFY(QFileInfo(stapled).isDir());
    const QString id = ctl({"documents"}).output.trimmed();
    const Run log = ctl({"document", id, "fetch-log"});
    QVERIFY2(log.output.contains(QStringLiteral("Shell App")), qPrintable(log.output));
}

void tst_kestranectl::sigtermEndsRunningJobs()
{
    credentials();
    QVERIFY2(m_service->loadScenario(R"({"judgingDelaySeconds": 3600})"), qPrintable(m_service->error()));
    const QString app = makeSample(QStringLiteral("Waiting"));
    QProcess submit;
    submit.setProcessEnvironment(m_environment);
    submit.start(
        qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/scripting/ctl/kestranectl"),
        {QStringLiteral("submit"), app});
    QVERIFY(QTest::qWaitFor(
        [this] {
            const QString id = ctl({"documents"}).output.trimmed();
            return !id.isEmpty()
                && ctl({"document", id, "get", "AEDocStatus"}).output == QStringLiteral("waiting\n");
        },
        jobTimeoutMs));
    ::kill(pid_t(m_kestrane->processId()), SIGTERM);
    QVERIFY(submit.waitForFinished(startTimeoutMs));
    QCOMPARE(submit.exitCode(), 1);
    QVERIFY2(QString::fromUtf8(submit.readAllStandardError())
                 .startsWith(QStringLiteral("error 1118: Process Cancelled")),
        "the waiting script is answered");
    QVERIFY(m_kestrane->waitForFinished(startTimeoutMs));
    QCOMPARE(m_kestrane->exitCode(), 0);
}

QTEST_MAIN(tst_kestranectl)
#include "tst_kestranectl.moc"
