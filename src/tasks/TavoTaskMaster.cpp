#include "tasks/TavoTaskMaster.h"

#include "tasks/ChildProcess.h"
#include "tasks/ToolLaunch.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace {
constexpr qsizetype initialBufferRoom = 10000;
constexpr qsizetype initialCancelRoom = 20;
// An altool run that ended with status 0 and no output yet reads on for up to this long, until
// its output pipe reaches end of file (a forwarding tool may hand the output on late, in pieces).
constexpr std::chrono::milliseconds altoolLateOutputBound{1000};

const QString xcrunPath = QStringLiteral("/usr/bin/xcrun");
const QString altoolName = QStringLiteral("altool");
} // namespace

struct TavoTaskMaster::State {
    explicit State(std::chrono::milliseconds grace)
        : terminationGrace(grace)
    {
        cancelledOwners.reserve(initialCancelRoom);
    }

    const std::chrono::milliseconds terminationGrace;
    std::mutex runLock;
    // Guards ownerID, currentTask, cancelledOwners and shutDown; held only while they are read or
    // changed, so terminateTaskFor() never waits for a run.
    std::mutex stateLock;
    std::optional<QString> ownerID;
    // Set from the launch until just before the child is reaped.
    ChildProcess *currentTask = nullptr;
    QStringList cancelledOwners;
    bool shutDown = false;
    // Used only under the run lock.
    QByteArray lastOutput;
    QByteArray lastError;
    std::atomic<std::int64_t> nanosecondsInRuns{0};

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

    void terminateCurrent()
    {
        if (currentTask)
            currentTask->terminate(terminationGrace);
    }

    qint64 run(
        const ChildProcess::Launch &launch, const QStringList &args, const std::atomic<bool> *cancelled)
    {
        ChildProcess child(lastOutput, lastError);
        int error = 0;
        {
            // The flag is read and the child registered in one step under the state lock: a
            // cancel either finds the child or is seen here.
            std::lock_guard state(stateLock);
            if (shutDown || (cancelled && cancelled->load()))
                return TavoTaskResponse::cancelledStatus;
            error = child.start(launch);
            if (error == 0)
                currentTask = &child;
        }
        if (error != 0) {
            lastError.append(ToolLaunch::launchErrorText(launch.executable, error).toUtf8());
            return TavoTaskResponse::launchFailedStatus;
        }
        return collect(child, args);
    }

    qint64 collect(ChildProcess &child, const QStringList &args)
    {
        child.collect();
        if (child.terminationStatus() == 0 && lastOutput.isEmpty() && args.contains(altoolName))
            child.collectUntil(
                ChildProcess::Clock::now() + altoolLateOutputBound, [&child] { return child.outputAtEnd(); });
        {
            // Cleared before the child is reaped: its pid must not be signalled once it can be reused.
            std::lock_guard state(stateLock);
            currentTask = nullptr;
        }
        child.reap();
        return child.terminationStatus();
    }
};

TavoTaskMaster::TavoTaskMaster()
    : TavoTaskMaster(terminationGrace)
{
}

TavoTaskMaster::TavoTaskMaster(std::chrono::milliseconds graceForTests)
    : d(std::make_unique<State>(graceForTests))
{
}

TavoTaskMaster::~TavoTaskMaster() = default;

TavoTaskResponse TavoTaskMaster::runTool(
    const QString &path, const QStringList &args, const QString &owner, const std::atomic<bool> *cancelled)
{
    return runLaunch(ToolLaunch::launchFor(path, args), path, args, owner, cancelled);
}

TavoTaskResponse TavoTaskMaster::runToolWithInput(const QString &path, const QStringList &args,
    const QByteArray &input, const QString &owner, const std::atomic<bool> *cancelled)
{
    ChildProcess::Launch launch = ToolLaunch::launchFor(path, args);
    launch.standardInput = input;
    return runLaunch(launch, path, args, owner, cancelled);
}

TavoTaskResponse TavoTaskMaster::runLaunch(const ChildProcess::Launch &launch, const QString &path,
    const QStringList &args, const QString &owner, const std::atomic<bool> *cancelled)
{
    std::lock_guard run(d->runLock);
    const auto started = std::chrono::steady_clock::now();
    d->beginRun(owner);
    TavoTaskResponse response;
    response.path = path;
    response.args = args;
    response.status =
        d->consumeCancel(owner) ? TavoTaskResponse::cancelledStatus : d->run(launch, args, cancelled);
    response.outputData = std::move(d->lastOutput);
    response.errorData = std::move(d->lastError);
    d->endRun();
    d->nanosecondsInRuns +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
            .count();
    return response;
}

std::chrono::nanoseconds TavoTaskMaster::timeInRuns() const
{
    return std::chrono::nanoseconds(d->nanosecondsInRuns.load());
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
    if (!d->currentTask)
        return false;
    if (d->ownerID == owner)
        d->terminateCurrent();
    else
        d->cancelledOwners.append(owner);
    return true;
}

void TavoTaskMaster::forgetCancelsFor(const QString &owner)
{
    std::lock_guard state(d->stateLock);
    d->cancelledOwners.removeAll(owner);
}

void TavoTaskMaster::shutDown()
{
    std::lock_guard state(d->stateLock);
    d->shutDown = true;
    d->terminateCurrent();
}
