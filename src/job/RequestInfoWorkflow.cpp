/*
 * Writes what the notary service says about one submission to the job's log. The id comes from a
 * file, the clipboard or, when none is given, the first item of the account's history. All three
 * ways meet in infoForRequestUUID, which starts the run and leaves the requests to lookUp in the
 * background. lookUp asks for the status, and logStatus writes it, followed by the notary log
 * where there is one.
 */
#include "job/RequestInfoWorkflow.h"

#include "job/HistoryWorkflow.h"
#include "job/JobContext.h"
#include "job/JobWindow.h"
#include "job/NotaryClient.h"
#include "job/NotaryLogFetch.h"
#include "job/Operation.h"
#include "job/OperationSteps.h"
#include "job/RequestFileFilter.h"
#include "job/ScriptErrors.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>

namespace {
const QString panelMessage = QStringLiteral("Choose the RequestUUID.txt file");
// Anchored to the whole text: capitals, surrounding spaces or a trailing line break make the match
// fail.
const QRegularExpression acceptedUUID(QRegularExpression::anchoredPattern(
    QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));

// No value means the file could not be opened. An empty file gives an empty text, which still
// counts as a value. Trimming drops a line break at the end of the file.
std::optional<QString> readRequestFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll()).trimmed();
}
} // namespace

bool RequestInfoWorkflow::isAcceptedUUID(const QString &text)
{
    return acceptedUUID.match(text).hasMatch();
}

void RequestInfoWorkflow::doInfoForUUIDInFile(JobContext &job)
{
    JobWindow *window = job.window();
    if (!window)
        return;
    // The status stays at interacting while the panel is open. After a cancel or a failed read the
    // callback has to set it back, since no run starts that would do so.
    job.changeStatus(JobContext::interactingStatus);
    JobWindow::OpenPanelOptions options;
    options.message = panelMessage;
    options.allowedFileTypes = {QStringLiteral("txt")};
    options.shouldEnableURL = panelShouldEnableURL;
    window->showOpenPanel(options, [&job](const QList<QUrl> &chosen) {
        const std::optional<QString> uuid =
            chosen.isEmpty() ? std::nullopt : readRequestFile(chosen.first().toLocalFile());
        // Cancelling is silent; the beep is for a chosen file that could not be read.
        if (!chosen.isEmpty() && !uuid && job.window())
            job.window()->beep();
        if (!uuid) {
            job.changeStatus(JobContext::readyStatus);
            return;
        }
        infoForRequestUUID(job, *uuid);
    });
}

void RequestInfoWorkflow::doInfoForUUIDOnClipboard(JobContext &job)
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    // The text is matched untrimmed. A refusal leaves the status alone because no run has begun.
    if (!isAcceptedUUID(text)) {
        if (job.window())
            job.window()->beep();
        return;
    }
    infoForRequestUUID(job, text);
}

void RequestInfoWorkflow::doInfoForUUIDOfLastUpload(JobContext &job)
{
    infoForRequestUUID(job, std::nullopt);
}

void RequestInfoWorkflow::infoForRequestUUID(JobContext &job, const std::optional<QString> &requestUUID)
{
    const std::shared_ptr<Operation> operation = OperationSteps::beginLookup(
        job, OperationKind::RequestInfo, ScriptErrors::interfaceBlockedStapleOnlyText());
    if (!operation)
        return;
    operation->runInBackground([operation, requestUUID] { lookUp(operation, requestUUID); });
}

// Runs in the background as part of the look-up. No value means the failure has already been
// dispatched, so the caller only has to return.
std::optional<QString> RequestInfoWorkflow::newestRequestUUID(Operation &operation)
{
    operation.logBoldString(QStringLiteral("\nFetching notarizing history..."));
    const NotaryResult<HistoryPage> page = operation.job().notaryClient().history(
        operation, 0, OperationSteps::credentials(operation), HistoryFormat::Xml);
    if (!page) {
        operation.dispatchFailure(HistoryWorkflow::historyFailure(page.error()));
        return std::nullopt;
    }
    // An empty list and a first entry without an id fail alike; later entries are not tried, since
    // the first stands for the newest request.
    if (page->entries.isEmpty() || page->entries.first().submissionID.isEmpty()) {
        operation.dispatchFailure(FailureTitles::seeTheLog(FailureTitles::requestUUIDNotFound,
            QStringLiteral("Unable to parse history:\n%1").arg(page->text)));
        return std::nullopt;
    }
    return page->entries.first().submissionID;
}

void RequestInfoWorkflow::lookUp(
    const std::shared_ptr<Operation> &operation, std::optional<QString> requestUUID)
{
    if (!requestUUID) {
        requestUUID = newestRequestUUID(*operation);
        // Cancel may have been pressed during the history request; the status request is then not
        // made.
        if (!requestUUID || operation->cancelPressed())
            return;
    }
    operation->logBoldString(
        QStringLiteral("Fetching notarizing info for Request UUID %1...\n").arg(*requestUUID));
    const NotaryCredentials credentials = OperationSteps::credentials(*operation);
    const NotaryResult<SubmissionStatus> status =
        operation->job().notaryClient().status(*operation, *requestUUID, credentials);
    // A status with any verdict, an empty reply and an unreadable one all go on to finish as a
    // success; the remaining errors fail the run. A rejected submission thus still counts as a
    // completed look-up.
    if (status) {
        logStatus(*operation, *status, *requestUUID, credentials);
    } else if (status.error().kind == NotaryError::Kind::EmptyReply) {
        operation->logBoldString(
            QStringLiteral("Fetching notarizing info for Request UUID %1 failed. Try again.\n")
                .arg(*requestUUID));
    } else if (status.error().kind == NotaryError::Kind::UnreadableReply) {
        // Not a verdict: what came back is shown as it was.
        const NotaryError &error = status.error();
        operation->logError(error.detail.isEmpty() ? error.message : error.detail);
    } else {
        operation->dispatchFailure(
            FailureTitles::seeTheLog(FailureTitles::failedToRetrieveInfo, status.error().message));
        // The failure has been dispatched; going on would also report a success.
        return;
    }
    OperationSteps::finish(operation, std::nullopt);
}

void RequestInfoWorkflow::logStatus(Operation &operation, const SubmissionStatus &status,
    const QString &requestUUID, const NotaryCredentials &credentials)
{
    // No log is asked for while the submission is in progress.
    if (status.state == SubmissionStatus::State::InProgress) {
        operation.logString(status.text);
        return;
    }
    const bool accepted = status.state == SubmissionStatus::State::Accepted;
    if (accepted)
        operation.logString(status.text);
    else
        operation.logError(status.text);
    // The log is read only as the polling pass reads it.
    const std::optional<QByteArray> document =
        NotaryLogFetch::logOf(operation, status, requestUUID, credentials);
    // Without a log the status text already written stands alone, and the closing failure line is
    // left out.
    if (!document)
        return;
    operation.logBoldString(QStringLiteral("Contents of LogFileURL:"));
    operation.logString(QString::fromUtf8(*document));
    if (!accepted)
        operation.logBoldString(QStringLiteral("Notarization Failed"));
}
