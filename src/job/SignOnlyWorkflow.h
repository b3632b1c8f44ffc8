#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class MainWinController;
class Operation;

// Sign Only: copies an application, or a folder of code, into "NAME - Working", signs it exactly
// as a submission would and stops there. The folder becomes "NAME - Signed" holding the signed
// copy, the entitlements, the log and the user's untouched item in "NAME - Unmodified Original".
class SignOnlyWorkflow final {
public:
    static void doSignOnly(MainWinController &job);
    static void doSignAgain(MainWinController &job);
    static void scriptedSignOnly(MainWinController &job, const QUrl &item);

    // The place where the previous run left the user's item at originalItem.
    static QString previousRunOriginal(const QString &originalItem);

private:
    static void signOnlyURL(MainWinController &job, const std::optional<QUrl> &item);
    static void chooseItem(MainWinController &job, const std::shared_ptr<Operation> &operation);
    static void prepareWindow(MainWinController &job);
    static void signOnlyAsyncWithID(MainWinController &job, const std::shared_ptr<Operation> &operation);
    static void runStages(Operation &operation, bool isApplication, const QUrl &extraFile);
    static void finish(Operation &operation);
    static void showSuccess(MainWinController &job, const QString &signedCopy);
};
