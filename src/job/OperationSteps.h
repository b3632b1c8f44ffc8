#pragma once

#include "job/JobWindow.h"
#include "job/NotaryClient.h"
#include "job/Operation.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class JobContext;

// The steps the workflows start and end with.
namespace OperationSteps {

// Main thread: ends editing, drops the keyboard focus and starts the run with the inputs as they
// are now. nullptr, with a beep and nothing started, when the window keeps the focus (a waiting
// script gets error 7 and blockedText) or the previous run still has background work (the busy
// refusal, 1199).
std::shared_ptr<Operation> begin(
    JobContext &job, OperationKind kind, const QString &status, const QString &blockedText);
// What a run's credentials lack: the failure's title and text, and the field to type it into.
struct MissingCredentials {
    FailureTitle title;
    QString text;
    std::optional<QString> field;
};
// The Apple ID (trimmed, longer than 2) and the keychain item (longer than 1); with the Notary
// API the issuer and key ids (the private key is read when a request needs it).
std::optional<MissingCredentials> missingCredentials(const OperationInputs &inputs);
// Main thread: the Apple ID (trimmed, longer than 2) and the keychain item (longer than 1) are
// there; otherwise a beep, "Missing Apple ID" or "Missing Password" ends the run and the field
// gets the focus. With the Notary API: the issuer and key ids, else "Missing API Key".
bool credentialsPresent(JobContext &job, const Operation &operation);
// The account the run's notary requests are made for, from its inputs: the API key with the
// Notary API, else the Apple ID.
NotaryCredentials credentials(const Operation &operation);
// Main thread: the start every look-up shares: the focus given up, the run begun ("fetching",
// the spinner going), the credentials checked and the log view emptied unless kept. nullptr when
// the look-up stops there (everything needed has been said already).
std::shared_ptr<Operation> beginLookup(JobContext &job, OperationKind kind, const QString &blockedText);
// Main thread: empties the log view unless the window keeps it.
void clearLogUnlessKept(JobContext &job);
// Main thread: asks for the run's item in the window's open panel ("interacting" meanwhile). No
// window, or the panel cancelled: the run ends quietly. The chosen item goes to onChosen, unless
// the job or the run has gone meanwhile.
void chooseItem(JobContext &job, const std::shared_ptr<Operation> &operation,
    const JobWindow::OpenPanelOptions &options, std::function<void(JobContext &, const QUrl &)> onChosen);
// Main thread: the "File Not Found" sheet of a repeat command whose item is gone; once it is
// dismissed there is nothing left to repeat.
void showRepeatedItemGone(JobContext &job, const QString &itemPath);
// Any thread: ends the run on the main thread as a success, answering a waiting script.
void finish(const std::shared_ptr<Operation> &operation, const std::optional<QVariant> &scriptResult);

} // namespace OperationSteps
