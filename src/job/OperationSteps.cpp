/*
 * Shared steps that workflows use to start, check and end a run. begin() gets past the focus check
 * and asks the job for an operation; beginLookup() builds on it with the credentials check and the
 * clearing of the log. A null operation tells the caller to stop, the user having been told why
 * already. The remaining helpers let the user pick an item, report one that has gone, and finish a
 * run from a background stage.
 */
#include "job/OperationSteps.h"

#include "job/JobRefusals.h"
#include "job/JobWindow.h"
#include "job/MainWinController.h"
#include "job/WindowValues.h"

#include <QPointer>

namespace OperationSteps {

namespace {
constexpr qsizetype shortestAppleID = 3;
constexpr qsizetype shortestKeychainItem = 2;
const QString missingAppleIDText = QStringLiteral("You need to enter your Apple ID.");
const QString missingPasswordText = QStringLiteral(
    "You need to enter the key to an application-specific password you have added to your login Keychain.");

// The job may have no window, so the beep and the focus change are each guarded while the message
// goes out either way. The same text serves as both alert and message.
void refuseMissing(
    MainWinController &job, const FailureTitle &title, const QString &text, const QString &field)
{
    if (job.window())
        job.window()->beep();
    job.finalAlertOrMessage(title, text, text);
    if (job.window())
        job.window()->focusField(field);
}
} // namespace

std::shared_ptr<Operation> begin(
    MainWinController &job, OperationKind kind, const QString &status, const QString &blockedText)
{
    // Comes before the snapshot below, so no inputs are copied and no operation is begun while the
    // focus is still held by a field.
    if (const std::optional<JobRefusal> focused = JobRefusals::unlessFocusGivenUp(job, blockedText)) {
        JobRefusals::refuse(job, *focused);
        return nullptr;
    }
    // Read before beginOperation() is given the new status, so that a refusal can name what the
    // job was doing when it was found busy.
    const QString found = job.statusString();
    std::shared_ptr<Operation> operation = job.beginOperation(kind, status, job.snapshotInputs());
    if (!operation)
        JobRefusals::refuse(job, JobRefusals::busy(found));
    return operation;
}

bool credentialsPresent(MainWinController &job, const Operation &operation)
{
    // An API key's parts are checked by the service it is sent to.
    if (operation.inputs().apiKey)
        return true;
    // Measured after trimming: " ab " counts as 2 characters and is refused, "abc" passes. This
    // only catches empty or stub entries.
    if (operation.inputs().appleID.trimmed().size() < shortestAppleID) {
        refuseMissing(job, FailureTitles::missingAppleID, missingAppleIDText, QStringLiteral("appleIDField"));
        return false;
    }
    // No trimming here, as the inputs hold this value trimmed already. One character is refused,
    // two pass.
    if (operation.inputs().keychainItem.size() < shortestKeychainItem) {
        refuseMissing(
            job, FailureTitles::missingPassword, missingPasswordText, QStringLiteral("appPassField"));
        return false;
    }
    return true;
}

NotaryCredentials credentials(const Operation &operation)
{
    const OperationInputs &inputs = operation.inputs();
    if (inputs.apiKey)
        return *inputs.apiKey;
    return AppleIDCredentials{inputs.appleID, inputs.keychainItem, inputs.providerName};
}

// Null covers both a refused start and missing credentials. The log is cleared last, so a look-up
// stopped by either check leaves the earlier log readable.
std::shared_ptr<Operation> beginLookup(MainWinController &job, OperationKind kind, const QString &blockedText)
{
    std::shared_ptr<Operation> operation = begin(job, kind, MainWinController::fetchingStatus, blockedText);
    if (!operation)
        return nullptr;
    job.setProgressRunning(true);
    if (!credentialsPresent(job, *operation))
        return nullptr;
    clearLogUnlessKept(job);
    return operation;
}

void clearLogUnlessKept(MainWinController &job)
{
    if (!job.values().box(Box::dontClearCheckbox))
        job.clearLog();
}

// Returns while the panel is still open, and the choice arrives later in the callback. A job
// without a window, or a panel closed with nothing chosen, ends the run with no result; otherwise
// the first chosen item is passed on.
void chooseItem(MainWinController &job, const std::shared_ptr<Operation> &operation,
    const JobWindow::OpenPanelOptions &options,
    std::function<void(MainWinController &, const QUrl &)> onChosen)
{
    JobWindow *window = job.window();
    if (!window) {
        job.finishOperation(*operation, std::nullopt);
        return;
    }
    job.changeStatus(MainWinController::interactingStatus);
    // Turns null if the job is destroyed while the panel is open. The callback tests it first,
    // because the operation holds only a plain reference to the job.
    QPointer<MainWinController> guard(&job);
    window->showOpenPanel(
        options, [guard, operation, onChosen = std::move(onChosen)](const QList<QUrl> &chosen) {
            if (!guard || !operation->isCurrent() || operation->hasEnded())
                return;
            if (chosen.isEmpty()) {
                guard->finishOperation(*operation, std::nullopt);
                return;
            }
            onChosen(*guard, chosen.first());
        });
}

// The last action is reset only once the sheet is answered, and only if the job still exists by
// then.
void showRepeatedItemGone(MainWinController &job, const QString &itemPath)
{
    QPointer<MainWinController> guard(&job);
    job.showSheet(QStringLiteral("File Not Found"),
        QStringLiteral("The file:\n\n\u2018%1\u2019\n\nhas been moved or deleted.").arg(itemPath), {},
        [guard](int) {
            if (guard)
                guard->setLastAction(MainWinController::noAction);
        });
}

// Callable from a background stage. Going through postToMain() means a run that has ended or been
// replaced meanwhile is not finished again.
void finish(const std::shared_ptr<Operation> &operation, const std::optional<QVariant> &scriptResult)
{
    operation->postToMain(
        [operation, scriptResult] { operation->job().finishOperation(*operation, scriptResult); });
}

} // namespace OperationSteps
