#pragma once

#include "tasks/TavoTaskResponse.h"

#include <QString>
#include <QStringList>

#include <memory>

// Runs one child process at a time and collects its output (the tool runner). Runs on one
// runner are serialised; terminateTaskFor() may be called from any thread while a run is going.
class TavoTaskMaster final {
public:
    TavoTaskMaster();
    ~TavoTaskMaster();
    TavoTaskMaster(const TavoTaskMaster &) = delete;
    TavoTaskMaster &operator=(const TavoTaskMaster &) = delete;

    // Runs the executable directly: no shell, no search of PATH. System tool paths are launched
    // under the system root; the response names the path as given.
    TavoTaskResponse runTool(const QString &path, const QStringList &args, const QString &owner);
    // As runTool, with "altool" put first when path is exactly "/usr/bin/xcrun".
    TavoTaskResponse runAltoolAt(const QString &path, const QStringList &args, const QString &owner);
    // Ends the owner's running child, or marks the owner so that its next run here is skipped
    // (status 1001) when another owner's child runs. False when the runner is idle.
    bool terminateTaskFor(const QString &owner);
    // Drops the owner's pending skip marks; a job calls this when it starts a new operation.
    void forgetCancelsFor(const QString &owner);

private:
    struct State;
    std::unique_ptr<State> d;
};
