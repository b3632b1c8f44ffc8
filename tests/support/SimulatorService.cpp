/*
 * Drives the simulator's service through its command-line tool. Each operation is one run of
 * control() with the root and state folder in the environment, and the port the service records in
 * its state folder tells whether it runs. Every control() call replaces m_error, so read the
 * reason before the next command.
 */
#include "SimulatorService.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>

namespace {
constexpr int ControlTimeoutMs = 60 * 1000;
}

// The default state folder is built from m_root, so m_root must stay declared before
// m_stateFolder. A failed start shows only in isRunning() and error().
SimulatorService::SimulatorService(const QString &root, const QString &stateFolder)
    : m_root(QDir(root).absolutePath())
    , m_stateFolder(
          stateFolder.isEmpty() ? m_root + QStringLiteral("/sim/state") : QDir(stateFolder).absolutePath())
{
    start();
}

SimulatorService::~SimulatorService()
{
    stop();
}

QProcessEnvironment SimulatorService::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRANE_SYSTEM_ROOT"), m_root);
    environment.insert(QStringLiteral("KESTRANE_SIM_STATE"), m_stateFolder);
    return environment;
}

bool SimulatorService::control(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(m_root + QStringLiteral("/sim/kestrane-sim"), arguments);
    // Also false when the tool could not be started, so a wrong root ends here with the process's
    // error text.
    if (!process.waitForFinished(ControlTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        m_error = QStringLiteral("kestrane-sim %1 did not finish: %2")
                      .arg(arguments.join(QLatin1Char(' ')), process.errorString());
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QString::fromLocal8Bit(process.readAll()).trimmed();
        return false;
    }
    m_error.clear();
    return true;
}

// A missing file, broken JSON or an absent port all come out as 0, which start() takes as not
// running.
int SimulatorService::recordedPort() const
{
    QFile file(m_stateFolder + QStringLiteral("/service.json"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("port")).toInt();
}

bool SimulatorService::start()
{
    if (!QDir().mkpath(m_stateFolder)) {
        m_error = QStringLiteral("cannot create %1").arg(m_stateFolder);
        return false;
    }
    m_port = control({QStringLiteral("start")}) ? recordedPort() : 0;
    return m_port > 0;
}

bool SimulatorService::stop()
{
    const bool stopped = control({QStringLiteral("stop")});
    // After a failed stop the port is kept, so isRunning() stays true and restart() does not go on
    // to start().
    if (stopped)
        m_port = 0;
    return stopped;
}

bool SimulatorService::reset()
{
    return control({QStringLiteral("reset")});
}

bool SimulatorService::loadScenario(const QByteArray &json)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/scenario-XXXXXX.json"));
    // The tool reads the file from another process, so the buffered text must be flushed first.
    // The file is removed when this object goes, after the command has ended.
    if (!file.open() || file.write(json) != json.size() || !file.flush()) {
        m_error = QStringLiteral("cannot write a scenario file");
        return false;
    }
    return loadScenarioFile(file.fileName());
}

bool SimulatorService::loadScenarioFile(const QString &path)
{
    return control({QStringLiteral("scenario"), path});
}
