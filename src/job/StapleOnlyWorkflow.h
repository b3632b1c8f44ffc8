#pragma once

#include "job/FailureTitles.h"
#include "tasks/TavoTaskResponse.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class JobContext;
class Operation;

// Staples an item submitted earlier: the item comes from the open panel, a script or Staple
// Again; Gatekeeper must accept it before the stapler runs.
class StapleOnlyWorkflow final {
public:
    static void doStapleOnly(JobContext &job);
    static void doStapleAgain(JobContext &job);
    static void scriptedStapleOnly(JobContext &job, const QUrl &item);
    static void stapleOnly(JobContext &job, const std::optional<QUrl> &item);

    // An application chosen outside its "%@ - Submitted" folder is probably the unsigned original.
    static bool needsIncorrectApplicationQuestion(const QString &itemPath);
    // The three lines written to the log file before each run (without the time stamp).
    static QString logFileBanner(const QString &itemPath);
    // The outcome of the Gatekeeper check: nothing when the item is accepted.
    static StageFailure signatureCheckFailure(const TavoTaskResponse &response);

private:
    static void takeItem(JobContext &job, const QUrl &item);
    static void chooseItem(JobContext &job, const std::shared_ptr<Operation> &operation);
    static void askAboutApplication(JobContext &job, const std::shared_ptr<Operation> &operation);
    static void continueStapleOnly(JobContext &job, const std::shared_ptr<Operation> &operation);
    static void openLogFileBeside(Operation &operation, const QString &itemPath);
};
