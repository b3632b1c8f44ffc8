/*
 * Holds the steps workflows share around a run: starting it, checking and choosing its
 * credentials, picking an item and finishing. beginLookup shows the order: begin makes the
 * operation from a snapshot of the inputs, credentialsPresent raises the final alert if something
 * is lacking, and only then is the log cleared and the usage line written. A null pointer means
 * the refusal or alert has been handled here, so the caller has only to return.
 */
#include "job/OperationSteps.h"

#include "job/JobContext.h"
#include "job/JobRefusals.h"
#include "job/JobWindow.h"
#include "job/WindowValues.h"

#include <QPointer>

namespace OperationSteps {

namespace {
constexpr qsizetype shortestAppleID = 3;
constexpr qsizetype shortestKeychainItem = 2;
const QString missingAppleIDText = QStringLiteral("You need to enter your Apple ID.");
const QString missingPasswordText = QStringLiteral(
    "You need to enter the key to an application-specific password you have added to your login Keychain.");
const QString missingAPIKeyIDsText =
    QStringLiteral("You need to enter the issuer ID and the key ID of an App Store Connect API key.");
} // namespace

std::shared_ptr<Operation> begin(
    JobContext &job, OperationKind kind, const QString &status, const QString &blockedText)
{
    if (const std::optional<JobRefusal> focused = JobRefusals::unlessFocusGivenUp(job, blockedText)) {
        JobRefusals::refuse(job, *focused);
        return nullptr;
    }
    // Read before beginOperation, so that a busy refusal names the status the job was found in.
    const QString found = job.statusString();
    std::shared_ptr<Operation> operation = job.beginOperation(kind, status, job.snapshotInputs());
    if (!operation)
        JobRefusals::refuse(job, JobRefusals::busy(found));
    return operation;
}

std::optional<MissingCredentials> missingCredentials(const OperationInputs &inputs)
{
    if (inputs.service == NotaryService::Api) {
        const APIKeyCredentials &key = inputs.apiKey;
        if (key.issuerID.isEmpty() || key.keyID.isEmpty())
            return MissingCredentials{FailureTitles::missingAPIKey, missingAPIKeyIDsText, std::nullopt};
        return std::nullopt;
    }
    // notarytool's own check says what a profile or a key lacks.
    if (inputs.service == NotaryService::Notarytool)
        return std::nullopt;
    // The Apple ID is kept as typed, so it is trimmed for the count: " ab " counts 2 and is
    // refused, while "abc" passes. The keychain item was trimmed when the inputs were taken.
    if (inputs.appleID.trimmed().size() < shortestAppleID)
        return MissingCredentials{
            FailureTitles::missingAppleID, missingAppleIDText, QStringLiteral("appleIDField")};
    if (inputs.keychainItem.size() < shortestKeychainItem)
        return MissingCredentials{
            FailureTitles::missingPassword, missingPasswordText, QStringLiteral("appPassField")};
    return std::nullopt;
}

bool credentialsPresent(JobContext &job, const Operation &operation)
{
    const std::optional<MissingCredentials> missing = missingCredentials(operation.inputs());
    if (!missing)
        return true;
    if (job.window())
        job.window()->beep();
    job.finalAlertOrMessage(missing->title, missing->text, missing->text);
    // The window is asked for again after the alert instead of being kept from before it. An API
    // key lacking an ID names no field, so the focus then stays where it is.
    if (job.window() && missing->field)
        job.window()->focusField(*missing->field);
    return false;
}

NotaryCredentials credentials(const Operation &operation)
{
    const OperationInputs &inputs = operation.inputs();
    if (inputs.service == NotaryService::Api)
        return inputs.apiKey;
    if (inputs.service == NotaryService::Notarytool) {
        // A profile when one is named, else the API key's file when a key is configured.
        if (inputs.notarytoolProfile.isEmpty() && !inputs.apiKey.keyID.isEmpty())
            return inputs.apiKey;
        // With neither a profile nor a key ID, an empty profile name goes on from here;
        // missingCredentials lets that through and leaves the answer to notarytool.
        return ProfileCredentials{inputs.notarytoolProfile};
    }
    return AppleIDCredentials{inputs.appleID, inputs.keychainItem, inputs.providerName};
}

std::shared_ptr<Operation> beginLookup(JobContext &job, OperationKind kind, const QString &blockedText)
{
    std::shared_ptr<Operation> operation = begin(job, kind, JobContext::fetchingStatus, blockedText);
    if (!operation)
        return nullptr;
    job.setProgressRunning(true);
    // The operation has begun by now, so returning null is enough only because credentialsPresent
    // has given the job its final message. The log is not yet cleared, so its earlier lines
    // outlast this failure.
    if (!credentialsPresent(job, *operation))
        return nullptr;
    clearLogUnlessKept(job);
    const OperationInputs &inputs = operation->inputs();
    operation->logString(NotaryServices::usageLine(
        inputs.service, credentials(*operation), inputs.serviceChosenAutomatically));
    return operation;
}

void clearLogUnlessKept(JobContext &job)
{
    if (!job.values().box(Box::dontClearCheckbox))
        job.clearLog();
}

void chooseItem(JobContext &job, const std::shared_ptr<Operation> &operation,
    const JobWindow::OpenPanelOptions &options, std::function<void(JobContext &, const QUrl &)> onChosen)
{
    JobWindow *window = job.window();
    if (!window) {
        // The operation was begun before the item is chosen, so with no window to show a panel it
        // must be finished here or the job would stay busy.
        job.finishOperation(*operation, std::nullopt);
        return;
    }
    job.changeStatus(JobContext::interactingStatus);
    QPointer<JobContext> guard(&job);
    window->showOpenPanel(
        options, [guard, operation, onChosen = std::move(onChosen)](const QList<QUrl> &chosen) {
            // The panel answers later, when the job may be gone or on another run. The guard is
            // tested first because isCurrent() reads the job through a reference. An empty choice
            // then ends the run without a result.
            if (!guard || !operation->isCurrent() || operation->hasEnded())
                return;
            if (chosen.isEmpty()) {
                guard->finishOperation(*operation, std::nullopt);
                return;
            }
            onChosen(*guard, chosen.first());
        });
}

void showRepeatedItemGone(JobContext &job, const QString &itemPath)
{
    // The last action is reset only once the sheet is answered, and the job may be gone by then.
    QPointer<JobContext> guard(&job);
    job.showSheet(QStringLiteral("File Not Found"),
        QStringLiteral("The file:\n\n\u2018%1\u2019\n\nhas been moved or deleted.").arg(itemPath), {},
        [guard](int) {
            if (guard)
                guard->setLastAction(JobContext::noAction);
        });
}

void finish(const std::shared_ptr<Operation> &operation, const std::optional<QVariant> &scriptResult)
{
    // Going through postToMain lets background stages call this, and a run that has already ended
    // or been replaced is not finished again.
    operation->postToMain(
        [operation, scriptResult] { operation->job().finishOperation(*operation, scriptResult); });
}

} // namespace OperationSteps
