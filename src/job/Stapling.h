#pragma once

#include "job/FailureTitles.h"
#include "tasks/TavoTaskResponse.h"

#include <QString>

#include <memory>
#include <optional>

class MainWinController;
class Operation;

// Attaching the notarization ticket to the job's item, and the job's successful ending: the log
// file closed, the user's original moved into the working folder and the folder renamed
// "Notarized" (only for an item in its "Submitted" folder; anything else is stapled in place),
// then the success sheet or the waiting script answered with the stapled item.
class Stapling final {
public:
    // Background, on the operation's thread: staples the job's appletURL. A failure is dispatched
    // (a finished submission's folder takes the "Failed" name first); success ends the run on the
    // main thread.
    static void runStaplerAndFinish(const std::shared_ptr<Operation> &operation);

    // The item sits in the "%@ - Submitted" folder of the original's name.
    static bool isFinishedSubmission(const QString &itemPath, const QString &originalFileName);
    // The logged error of a failed stapler run.
    static QString staplerFailureMessage(const TavoTaskResponse &response);
    // What a waiting script receives: the disk image uploaded by a submission, else the item.
    static QString scriptResultPath(const Operation &operation);

private:
    // Staples the item, then validates the staple; the logged error when either fails.
    static std::optional<QString> stapleAndValidate(Operation &operation, const QString &item);
    // doing: what the run was for ("running stapler").
    static QString failureMessage(const TavoTaskResponse &response, const QString &doing);
    static void moveOriginalInto(MainWinController &job, const QString &workingFolder);
    static void finish(const std::shared_ptr<Operation> &operation);
};
