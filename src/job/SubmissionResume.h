#pragma once

#include "job/PollingRecord.h"

#include <QString>

#include <memory>

class JobContext;
class Operation;

// Where a submission left off once its id was known: enough to wait for the verdict again and
// staple the item as if the job had never stopped.
struct ResumePoint {
    PollingRecord record; // the account, the id, the polling delay
    QString itemPath; // the signed item, in its "Submitted" folder
    QString originalFileName; // the name of the user's item beside that folder
    QString uploadedFile; // the file sent (a zip archive, or the item itself)
    bool uploadedDiskImage = false; // a disk image made for the submission: the script's result
    // The client that made the submission ("altool", "api", "notarytool"): the wait goes on with it
    // and its credentials whatever the window chooses now. Empty: the window's.
    QString client;
};

// Waiting again for a submission that is still processing at Apple: after the job's deadline, in
// a window re-attached at relaunch, or for a script.
namespace SubmissionResume {

// Any thread: the point the operation's submission has reached.
ResumePoint pointOf(const Operation &operation, const PollingRecord &record);
// Main thread: the job stops waiting at its deadline: "Submitted, still processing at Apple", its
// own script error, the item left in its "Submitted" folder, and a sheet that offers Resume.
void endStillProcessing(const std::shared_ptr<Operation> &operation, const ResumePoint &point);
// Main thread: the submissions a relaunch offers to re-attach to: the ledger's entries that were
// waiting when Kestrane stopped, or stopped at their deadline.
QList<ResumePoint> reattachable();
// Main thread: starts a run that waits for the point's verdict with a fresh deadline and staples
// as a submission does. nullptr when the job is busy (nothing has changed then).
std::shared_ptr<Operation> resume(JobContext &job, const ResumePoint &point);
// Main thread: a script's resume of the ledger's submission: refused in the job's final message
// when the ledger has no such submission, it has its verdict, its item is gone or the job is busy.
void scriptedResume(JobContext &job, const QString &submissionID);

} // namespace SubmissionResume
