/*
 * Runs the built application and its command line tool as real processes against a simulator
 * service of their own. install() comes first, because it sets the root and the environment that
 * the processes use; start() then launches the application and ctl() talks to it. stop() asks it
 * to quit through the same tool, so both ends must share one environment.
 */
#include "HeadlessKestrane.h"

#include "SimulatorRoot.h"

#include <QDir>
#include <QStandardPaths>
#include <QTest>

Result<void> HeadlessKestrane::install(const QString &root)
{
    m_root = root;
    QString error;
    if (!installSimulator(m_root, &error))
        return Result<void>::failure(error);
    m_service = std::make_unique<SimulatorService>(m_root);
    if (!m_service->start())
        return Result<void>::failure(m_service->error());
    m_environment = m_service->environment();
    // Without these variables the processes cannot find the display of the session the tests run
    // in.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        m_environment.remove(QString::fromLatin1(name));
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    return Result<void>::success();
}

bool HeadlessKestrane::start()
{
    m_kestrane = std::make_unique<QProcess>();
    m_kestrane->setProcessEnvironment(m_environment);
    // The application's errors appear among the test's own, where a failed start can be read.
    m_kestrane->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_kestrane->start(buildPath(QStringLiteral("/src/app/kestrane")), {QStringLiteral("--headless")});
    if (!m_kestrane->waitForStarted())
        return false;
    return QTest::qWaitFor(
        [this] {
            // Until the application answers, the output differs from "ready" and its line end, so
            // the polling goes on.
            return ctl({QStringLiteral("get"), QStringLiteral("AEAppStatus")}).output
                == QStringLiteral("ready\n");
        },
        startTimeoutMs);
}

void HeadlessKestrane::stop()
{
    if (m_kestrane && m_kestrane->state() != QProcess::NotRunning) {
        ctl({QStringLiteral("quit")});
        if (!m_kestrane->waitForFinished(startTimeoutMs))
            m_kestrane->kill();
        // Collects a process that was just killed; for one that has already ended it returns at
        // once.
        m_kestrane->waitForFinished();
    }
    m_kestrane.reset();
}

HeadlessKestrane::Run HeadlessKestrane::ctl(
    const QStringList &arguments, int timeoutMs, const QString &workingFolder) const
{
    QProcess process;
    process.setWorkingDirectory(workingFolder.isEmpty() ? QDir::homePath() : workingFolder);
    startCtl(process, arguments);
    process.waitForFinished(timeoutMs);
    // After a crash the exit code means nothing, so -1 stands in for it.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError())};
}

void HeadlessKestrane::startCtl(QProcess &process, const QStringList &arguments) const
{
    process.setProcessEnvironment(m_environment);
    process.start(buildPath(QStringLiteral("/src/scripting/ctl/kestranectl")), arguments);
}

QString HeadlessKestrane::makeSample(const QString &folder, const QString &name) const
{
    QProcess maker;
    maker.start(m_root + QStringLiteral("/sim/bin/make-sample"), {QStringLiteral("app"), folder, name});
    maker.waitForFinished();
    return QString::fromUtf8(maker.readAllStandardOutput()).trimmed();
}

QString HeadlessKestrane::buildPath(const QString &relative)
{
    return qEnvironmentVariable("KESTRANE_BUILD_DIR") + relative;
}
