#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class JobContext;
class Operation;

// Sign Only: copies an application, or a folder of code, into "NAME - Working", signs it exactly
// as a submission would and stops there. The folder becomes "NAME - Signed" holding the signed
// copy, the entitlements, the log and the user's untouched item in "NAME - Unmodified Original".
class SignOnlyWorkflow final {
public:
    static void doSignOnly(JobContext &job);
    static void doSignAgain(JobContext &job);
    static void scriptedSignOnly(JobContext &job, const QUrl &item);

    // The place where the previous run left the user's item at originalItem.
    static QString previousRunOriginal(const QString &originalItem);

private:
    static void signOnlyURL(JobContext &job, const std::optional<QUrl> &item);
    static void chooseItem(JobContext &job, const std::shared_ptr<Operation> &operation);
    static void prepareWindow(JobContext &job);
    static void signOnlyAsyncWithID(JobContext &job, const std::shared_ptr<Operation> &operation);
    static void runStages(Operation &operation, bool isApplication, const QUrl &extraFile);
    static void finish(Operation &operation);
    static void showSuccess(JobContext &job, const QString &signedCopy);
};
