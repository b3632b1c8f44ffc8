#include "tasks/TavoTaskMaster.h"

#include "platform/SystemRoot.h"
#include "tasks/ChildProcess.h"

#include <QFile>

#include <cerrno>
#include <mutex>
#include <optional>
#include <signal.h>
#include <system_error>

namespace {
constexpr qsizetype initialBufferRoom = 10000;
constexpr qsizetype initialCancelRoom = 20;
// An altool run that ended with status 0 and no output yet gets up to this many further waits,
// as long as its output pipe is still open (a forwarding tool may hand the output on late).
constexpr int altoolRetryCount = 10;
constexpr std::chrono::milliseconds altoolRetryDelay{100};

const QString xcrunPath = QStringLiteral("/usr/bin/xcrun");
const QString altoolName = QStringLiteral("altool");

QString launchErrorText(const QByteArray &executable, int error)
{
    return QStringLiteral("The tool at %1 could not be launched: %2")
        .arg(QFile::decodeName(executable), QString::fromLocal8Bit(std::generic_category().message(error)));
}

ChildProcess::Launch launchFor(const QString &path, const QStringList &args)
{
    ChildProcess::Launch launch;
    launch.executable = QFile::encodeName(SystemRoot::resolve(path));
    launch.arguments.reserve(args.size() + 1);
    launch.arguments.append(QFile::encodeName(path));
    for (const QString &arg : args)
        launch.arguments.append(arg.toUtf8());
    return launch;
}
} // namespace

struct TavoTaskMaster::State {
    std::mutex runLock;
    // Guards ownerID, currentTask and cancelledOwners; held only while they are read or changed,
    // so terminateTaskFor() never waits for a run.
    std::mutex stateLock;
    std::optional<QString> ownerID;
    pid_t currentTask = 0;
    QStringList cancelledOwners;
    // Used only under the run lock.
    QByteArray lastOutput;
    QByteArray lastError;

    void beginRun(const QString &owner)
    {
        {
            std::lock_guard state(stateLock);
            ownerID = owner;
        }
        lastOutput = QByteArray();
        lastOutput.reserve(initialBufferRoom);
        lastError = QByteArray();
        lastError.reserve(initialBufferRoom);
    }

    void endRun()
    {
        std::lock_guard state(stateLock);
        ownerID.reset();
    }

    bool consumeCancel(const QString &owner)
    {
        std::lock_guard state(stateLock);
        return cancelledOwners.removeAll(owner) > 0;
    }

    // Under the state lock, so that a cancel arriving during the launch finds the child.
    int launch(ChildProcess &child, const ChildProcess::Launch &launch, const std::atomic<bool> *cancelled)
    {
        std::lock_guard state(stateLock);
        if (cancelled && *cancelled)
            return ECANCELED;
        const int error = child.start(launch);
        if (error == 0)
            currentTask = child.pid();
        return error;
    }

    qint64 collect(ChildProcess &child, const QStringList &args)
    {
        child.collect();
        if (child.terminationStatus() == 0 && lastOutput.isEmpty() && args.contains(altoolName)) {
            const auto outputArrivedOrEnded = [&] { return child.outputAtEnd() || !lastOutput.isEmpty(); };
            for (int retry = 0; retry < altoolRetryCount && !outputArrivedOrEnded(); ++retry)
                child.collectUntil(ChildProcess::Clock::now() + altoolRetryDelay, outputArrivedOrEnded);
        }
        {
            // Cleared before the child is reaped: its pid must not be signalled once it can be reused.
            std::lock_guard state(stateLock);
            currentTask = 0;
        }
        child.reap();
        return child.terminationStatus();
    }
};

TavoTaskMaster::TavoTaskMaster()
    : d(std::make_unique<State>())
{
    d->cancelledOwners.reserve(initialCancelRoom);
}

TavoTaskMaster::~TavoTaskMaster() = default;

TavoTaskResponse TavoTaskMaster::runTool(
    const QString &path, const QStringList &args, const QString &owner, const std::atomic<bool> *cancelled)
{
    std::lock_guard run(d->runLock);
    d->beginRun(owner);
    TavoTaskResponse response;
    response.path = path;
    response.args = args;
    if (d->consumeCancel(owner)) {
        response.status = TavoTaskResponse::cancelledStatus;
        d->endRun();
        return response;
    }

    const ChildProcess::Launch launch = launchFor(path, args);
    ChildProcess child(d->lastOutput, d->lastError);
    if (const int error = d->launch(child, launch, cancelled)) {
        if (error == ECANCELED) {
            response.status = TavoTaskResponse::cancelledStatus;
            d->endRun();
            return response;
        }
        d->lastError.append(launchErrorText(launch.executable, error).toUtf8());
        response.status = TavoTaskResponse::launchFailedStatus;
    } else {
        response.status = d->collect(child, args);
    }
    response.outputData = std::move(d->lastOutput);
    response.errorData = std::move(d->lastError);
    d->endRun();
    return response;
}

TavoTaskResponse TavoTaskMaster::runAltoolAt(
    const QString &path, const QStringList &args, const QString &owner, const std::atomic<bool> *cancelled)
{
    if (path != xcrunPath)
        return runTool(path, args, owner, cancelled);
    QStringList prefixed{altoolName};
    prefixed.append(args);
    return runTool(path, prefixed, owner, cancelled);
}

bool TavoTaskMaster::terminateTaskFor(const QString &owner)
{
    std::lock_guard state(d->stateLock);
    if (d->currentTask == 0)
        return false;
    if (d->ownerID == owner)
        ::kill(d->currentTask, SIGTERM);
    else
        d->cancelledOwners.append(owner);
    return true;
}

void TavoTaskMaster::forgetCancelsFor(const QString &owner)
{
    std::lock_guard state(d->stateLock);
    d->cancelledOwners.removeAll(owner);
}
