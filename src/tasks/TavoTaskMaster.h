#pragma once

#include "tasks/ChildProcess.h"
#include "tasks/TavoTaskResponse.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>

// Runs one child process at a time and collects its output (the tool runner). Runs on one
// runner are serialised; terminateTaskFor() and shutDown() may be called from any thread while
// a run is going.
class TavoTaskMaster final {
public:
    // How long a terminated child has to end before it is killed.
    static constexpr std::chrono::milliseconds terminationGrace{2000};

    TavoTaskMaster();
    // Test seam only: the product always uses terminationGrace.
    explicit TavoTaskMaster(std::chrono::milliseconds graceForTests);
    ~TavoTaskMaster();
    TavoTaskMaster(const TavoTaskMaster &) = delete;
    TavoTaskMaster &operator=(const TavoTaskMaster &) = delete;

    // Runs the executable directly: no shell, no search of PATH. System tool paths are launched
    // under the system root; the response names the path as given. When *cancelled is true at
    // the moment of the launch, no child is started and the status is 1001. The flag is read
    // under the same lock as terminateTaskFor() takes, so a caller that sets it and then calls
    // terminateTaskFor() either ends the child or has the run refused, whatever the timing.
    TavoTaskResponse runTool(const QString &path, const QStringList &args, const QString &owner,
        const std::atomic<bool> *cancelled = nullptr);
    // As runTool, the tool reading input on its standard input (a password it asks for; at most
    // ChildProcess::largestInput bytes) instead of /dev/null.
    TavoTaskResponse runToolWithInput(const QString &path, const QStringList &args, const QByteArray &input,
        const QString &owner, const std::atomic<bool> *cancelled = nullptr);
    // As runTool, with "altool" put first when path is exactly "/usr/bin/xcrun".
    TavoTaskResponse runAltoolAt(const QString &path, const QStringList &args, const QString &owner,
        const std::atomic<bool> *cancelled = nullptr);
    // Ends the owner's running child (SIGTERM, then SIGKILL after the grace period), or marks the
    // owner so that its next run here is skipped (status 1001) when another owner's child runs.
    // False when no child is running.
    bool terminateTaskFor(const QString &owner);
    // Drops the owner's pending skip marks; a job calls this when it starts a new operation.
    void forgetCancelsFor(const QString &owner);
    // For quitting: ends the running child whoever owns it, as terminateTaskFor() does, and
    // refuses every later run on this runner (status 1001), so no run outlasts the grace period
    // by much. There is no way back.
    void shutDown();
    // Wall time spent in runs so far, from the launch to the reaping, so that a caller can tell
    // its own time from its tools'.
    std::chrono::nanoseconds timeInRuns() const;

private:
    TavoTaskResponse runLaunch(const ChildProcess::Launch &launch, const QString &path,
        const QStringList &args, const QString &owner, const std::atomic<bool> *cancelled);

    struct State;
    std::unique_ptr<State> d;
};
