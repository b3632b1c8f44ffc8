/*
 * Starts, finds, stops and resets the notary service, which runs as a separate process known by
 * the port and pid in service.json. The record counts only if that pid is alive and runs the
 * expected program; a health request then shows whether the service answers. Starting and
 * resetting need an answering service, while stopping goes by the process alone, so it also ends
 * one that hangs.
 */
#include "ServiceControl.h"

#include "NotaryClient.h"
#include "SimEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int startTimeoutMs = 20000;
const int stopTimeoutMs = 10000;
const int pollIntervalMs = 20;
const int firstDescriptorToClose = 3;
const int httpOk = 200;
const QString serviceProgramName = QStringLiteral("notary-service");

// Alive and not a zombie: an ended service may wait a while for whoever adopted it to reap it.
bool isAlive(qint64 pid)
{
    // Signal 0 sends nothing and only tests whether the process can be signalled.
    if (pid <= 0 || kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself contain ')', so the last one counts. In "812
    // (notary-service) S 1" it is at index 19 and the state letter at 21.
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName < 0 || line.mid(afterName + 2, 1) != "Z";
}

// The process must be a notary service: a recycled pid must never be signalled.
bool isServiceProcess(qint64 pid)
{
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    // A prefix is compared because Linux adds " (deleted)" to the link once the program file has
    // been replaced or removed.
    return QFileInfo(executable).fileName().startsWith(serviceProgramName);
}

// Runs in the forked child: a new session, no inherited descriptors, output to the log.
[[noreturn]] void execDetached(const QByteArray &program, const QByteArray &logPath)
{
    // The fork comes after setsid, so the grandchild is not the session leader and cannot pick up
    // a controlling terminal.
    setsid();
    if (fork() != 0)
        _exit(0); // the grandchild lives on, adopted by init, so nobody has to reap it
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (input < 0 || output < 0)
        _exit(127);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    const long maxDescriptors = sysconf(_SC_OPEN_MAX);
    // Runs after the dup2 calls, since it also closes the descriptors they copied from.
    for (int fd = firstDescriptorToClose; fd < maxDescriptors; ++fd)
        close(fd);
    char *const argv[] = {const_cast<char *>(program.constData()), nullptr};
    execv(program.constData(), argv);
    // Reached only if execv fails. _exit skips the exit handlers and the buffered output copied
    // from the parent.
    _exit(127);
}

} // namespace

ServiceControl::ServiceControl(QString stateFolder, QString serviceProgram)
    : m_stateFolder(std::move(stateFolder))
    , m_serviceProgram(std::move(serviceProgram))
{
}

std::optional<ServiceControl::Running> ServiceControl::recorded() const
{
    QFile file(m_stateFolder + QStringLiteral("/service.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
    Running service{
        info.value(QStringLiteral("port")).toInt(), info.value(QStringLiteral("pid")).toInteger()};
    // Broken JSON or a missing field gives 0 for port or pid, which counts as no service.
    if (service.port <= 0 || !isAlive(service.pid) || !isServiceProcess(service.pid))
        return std::nullopt;
    return service;
}

std::optional<ServiceControl::Running> ServiceControl::running() const
{
    const std::optional<Running> service = recorded();
    if (!service || !NotaryClient(service->port).isHealthy())
        return std::nullopt;
    return service;
}

bool ServiceControl::spawn(QString *error) const
{
    if (!QFileInfo(m_serviceProgram).isExecutable()) {
        *error = QStringLiteral("cannot find %1").arg(m_serviceProgram);
        return false;
    }
    // Both paths are encoded before the fork, so the child only uses finished strings.
    const QByteArray program = QFile::encodeName(m_serviceProgram);
    const QByteArray logPath = QFile::encodeName(m_stateFolder + QStringLiteral("/service.log"));
    const pid_t child = fork();
    if (child < 0) {
        *error = QStringLiteral("cannot start %1").arg(m_serviceProgram);
        return false;
    }
    if (child == 0)
        execDetached(program, logPath);
    int status = 0;
    // Reaps the first child, which ends right after its own fork. True therefore doesn't mean that
    // the program started; start learns that by polling.
    waitpid(child, &status, 0);
    return true;
}

std::optional<ServiceControl::Running> ServiceControl::start(QString *error) const
{
    if (const std::optional<Running> service = running())
        return service;
    // Removes a stale record, so the polling below can only find one written from now on.
    QFile::remove(m_stateFolder + QStringLiteral("/service.json"));
    if (!spawn(error))
        return std::nullopt;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        if (const std::optional<Running> service = running())
            return service;
        QThread::msleep(pollIntervalMs);
    }
    *error = QStringLiteral("the notary service did not answer within %1 seconds; see %2/service.log")
                 .arg(startTimeoutMs / 1000)
                 .arg(m_stateFolder);
    return std::nullopt;
}

bool ServiceControl::stop(QString *error) const
{
    const std::optional<Running> service = recorded();
    if (!service)
        return true;
    const pid_t pid = pid_t(service->pid);
    kill(pid, SIGTERM);
    const QDeadlineTimer deadline(stopTimeoutMs);
    while (isAlive(pid) && !deadline.hasExpired())
        QThread::msleep(pollIntervalMs);
    // The loop ends either because the process is gone or because time ran out; only the second
    // case needs SIGKILL.
    if (isAlive(pid)) {
        kill(pid, SIGKILL);
        QThread::msleep(pollIntervalMs);
    }
    if (isAlive(pid)) {
        *error = QStringLiteral("the notary service (pid %1) did not end").arg(pid);
        return false;
    }
    QFile::remove(m_stateFolder + QStringLiteral("/service.json"));
    return true;
}

bool ServiceControl::clearRequests(QString *error) const
{
    if (const std::optional<Running> service = running()) {
        // A service that answers is asked to reset itself; its folders are removed directly only
        // when none answers.
        httplib::Client client("127.0.0.1", service->port);
        const httplib::Result result = client.Post("/control/reset");
        if (result && result->status == httpOk)
            return true;
        *error = QStringLiteral("the notary service did not reset its state");
        return false;
    }
    for (const char *name : {"requests", "uploads", "logs", "tickets", "scratch"})
        QDir(m_stateFolder + QLatin1Char('/') + QLatin1String(name)).removeRecursively();
    return true;
}
