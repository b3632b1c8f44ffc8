#pragma once

#include "job/FailureTitles.h"
#include "platform/PropertyList.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class JobContext;
class Operation;

// A submission from the chosen item to the stapled, notarized copy: the checks on the main
// thread, the open panel, then the chain of stages on the background pool (credentials, working
// copy, signing, archive, upload), after which polling and stapling carry the run to its end.
class SubmitWorkflow final {
public:
    static void doSubmit(JobContext &job);
    static void doDirectSubmit(JobContext &job);
    static void scriptedSubmit(JobContext &job, const QUrl &item);
    static void doSubmitAgain(JobContext &job);
    static void doCancelDirectSubmit(JobContext &job);

    // Main thread: the checks, then the panel (no item) or the chain.
    static void submitURL(JobContext &job, const std::optional<QUrl> &item);
    // Main thread: the working folder claimed, the entitlements assembled, the chain started.
    static void submitAsyncWithAppleID(JobContext &job, const std::shared_ptr<Operation> &operation);
    // Background: the account, keychain item and team work together with the notary service.
    static StageFailure checkAltoolWithAppleID(Operation &operation);

    // The open panel's message and types.
    static const QString panelMessage;
    static const QStringList submittableTypes;
    // "FOLDER/NAME - Notarized/NAME - Unmodified Original/FILE" for the item at itemPath.
    static QString notarizedOriginalFor(const QString &itemPath);

private:
    static void setItem(JobContext &job, const QUrl &item);
    static bool mainThreadChecksPass(JobContext &job, const Operation &operation, bool itemGiven);
    static void showItemAndStart(JobContext &job, const std::shared_ptr<Operation> &operation);
    static void chooseItem(JobContext &job, const std::shared_ptr<Operation> &operation);
    static void runChain(
        const std::shared_ptr<Operation> &operation, const QString &kind, const QUrl &extraFile);
    static StageFailure signItem(
        Operation &operation, const QString &kind, const PropertyList &entitlements, const QUrl &extraFile);
    static StageFailure wrapItem(Operation &operation, const QString &kind, QString &primaryBundleID);
};
