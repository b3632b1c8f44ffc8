#pragma once

#include "job/FailureTitles.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Operation;

// The folder beside the user's item in which a job works: "NAME - Working" holding the copy of the
// item and the submission log, renamed "NAME - Signed", "NAME - Failed" ... as the job advances.
class WorkingFolder final {
public:
    // A job's hold on the working folder of one item, so that a second job on the same item is
    // refused instead of deleting the first one's folder. Released when the last copy goes.
    class Claim;

    // The file name without its last extension ("archive.tar.gz" -> "archive.tar").
    static QString baseName(const QString &fileName);
    // "PARENT/BASE - SUFFIX" for the item at itemPath.
    static QString folderBeside(const QString &itemPath, const QString &suffix);
    static QString workingFolderFor(const QString &itemPath);

    // Main thread, before a run starts: claims the working folder of the item at itemPath for
    // the job with jobID. Nothing when another job holds it; the refusal is failureForClaimedItem.
    static std::shared_ptr<Claim> claim(const QString &itemPath, const QString &jobID);
    static Failure failureForClaimedItem(const QString &itemPath);

    // Main thread, before anything is made: a refusal of an item whose place cannot hold a job's
    // folders: the file system's root, a folder directly inside it or inside /usr or /var, the
    // home folder or one above it, or an item that holds the folder beside it (a link to a folder
    // above itself).
    static StageFailure refusalOfPlace(const QString &itemPath);
    // refusalOfPlace, then every folder name a run on the item makes ("NAME - Working",
    // "NAME - Unmodified Original", "NAME - Notarized - old", ...) checked against the longest
    // name the disk allows, so no run can end half-way with the original left where it was.
    static StageFailure refusalOfItem(const QString &itemPath);

    // Background: makes the working folder of the job's original item afresh, opens the log file
    // when detailed logging is on and copies the item in. Sets the job's appletURL.
    static StageFailure createWorkingFolderAndLog(Operation &operation);

    // Background, once the working folder exists: runs the stages in order. The first failure,
    // or a cancel before or after a stage, renames the folder "Failed" (the failure is
    // dispatched, a cancel says nothing more) and ends the run: false. True when all succeeded.
    static bool runStagesInFolder(
        Operation &operation, const std::vector<std::function<StageFailure()>> &stages);

    // Any thread: renames the folder holding the job's appletURL "BASE - SUFFIX", moving an older
    // folder of that name to the Trash (or to "... - old"). The job's appletURL and submitFilePath
    // follow only when the move succeeded; a failed move is logged.
    static void renameWorkingFolderWith(Operation &operation, const QString &suffix);
};
