#pragma once

#include "job/FailureTitles.h"
#include "tasks/TavoTaskResponse.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class JobContext;
class Operation;

// Attaching the notarization ticket to the job's item, and the job's successful ending: the log
// file closed, the user's original moved into the working folder and the folder renamed
// "Notarized" (only for an item in its "Submitted" folder; anything else is stapled in place),
// then the success sheet or the waiting script answered with the stapled item.
class Stapling final {
public:
    // Background, on the operation's thread: staples the job's appletURL. A failure is dispatched
    // (a finished submission's folder takes the "Failed" name first); success ends the run on the
    // main thread. A ticket Apple has not published yet is asked for again, the settings' number
    // of times and interval apart, through the job's clock; after the last try the item stays
    // where it is, ready for a later Staple Only. attempt counts from 1.
    static void runStaplerAndFinish(const std::shared_ptr<Operation> &operation, int attempt = 1);

    // Stapler found no published ticket for the item (error 65, "Record not found").
    static bool ticketNotPublished(const TavoTaskResponse &response);

    // The item sits in the "%@ - Submitted" folder of the original's name.
    static bool isFinishedSubmission(const QString &itemPath, const QString &originalFileName);
    // The logged error of a failed stapler run.
    static QString staplerFailureMessage(const TavoTaskResponse &response);
    // What a waiting script receives: the disk image uploaded by a submission, else the item.
    static QString scriptResultPath(const Operation &operation);

private:
    // Validates the staple stapler made; the logged error when either run failed.
    static std::optional<QString> validatedStaple(
        Operation &operation, const QString &item, const TavoTaskResponse &stapled);
    // doing: what the run was for ("running stapler").
    static QString failureMessage(const TavoTaskResponse &response, const QString &doing);
    // After a disk image is stapled: Gatekeeper's verdict on each bundle and package at the top of
    // its volume, the image attached read-only meanwhile.
    static StageFailure assessImageContents(Operation &operation, const QString &item);
    static QStringList codeAtTopOf(const QString &volume);
    static void retryLater(const std::shared_ptr<Operation> &operation, int attempt, int retries);
    static Failure ticketStillMissing(const Operation &operation, const TavoTaskResponse &response);
    static void moveOriginalInto(JobContext &job, const QString &workingFolder);
    static void finish(const std::shared_ptr<Operation> &operation);
};
