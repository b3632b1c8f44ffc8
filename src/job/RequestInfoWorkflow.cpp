#include "job/RequestInfoWorkflow.h"

#include "job/HistoryWorkflow.h"
#include "job/JobWindow.h"
#include "job/MainWinController.h"
#include "job/NotaryClient.h"
#include "job/NotaryLogFetch.h"
#include "job/NotaryReplies.h"
#include "job/Operation.h"
#include "job/OperationSteps.h"
#include "job/RequestFileFilter.h"
#include "job/ScriptErrors.h"
#include "job/ToolErrorText.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>

namespace {
const QString panelMessage = QStringLiteral("Choose the RequestUUID.txt file");
const QString inProgressState = QStringLiteral("in progress");
const QString successState = QStringLiteral("success");
const QRegularExpression acceptedUUID(QRegularExpression::anchoredPattern(
    QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));

std::optional<QString> readRequestFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll()).trimmed();
}
} // namespace

void MainWinController::doInfoForUUIDInFile()
{
    RequestInfoWorkflow::doInfoForUUIDInFile(*this);
}

void MainWinController::doInfoForUUIDOnClipboard()
{
    RequestInfoWorkflow::doInfoForUUIDOnClipboard(*this);
}

void MainWinController::doInfoForUUIDOfLastUpload()
{
    RequestInfoWorkflow::doInfoForUUIDOfLastUpload(*this);
}

bool RequestInfoWorkflow::isAcceptedUUID(const QString &text)
{
    return acceptedUUID.match(text).hasMatch();
}

void RequestInfoWorkflow::doInfoForUUIDInFile(MainWinController &job)
{
    JobWindow *window = job.window();
    if (!window)
        return;
    job.changeStatus(MainWinController::interactingStatus);
    JobWindow::OpenPanelOptions options;
    options.message = panelMessage;
    options.allowedFileTypes = {QStringLiteral("txt")};
    options.shouldEnableURL = panelShouldEnableURL;
    window->showOpenPanel(options, [&job](const QList<QUrl> &chosen) {
        const std::optional<QString> uuid =
            chosen.isEmpty() ? std::nullopt : readRequestFile(chosen.first().toLocalFile());
        if (!chosen.isEmpty() && !uuid && job.window())
            job.window()->beep();
        if (!uuid) {
            job.changeStatus(MainWinController::readyStatus);
            return;
        }
        infoForRequestUUID(job, *uuid);
    });
}

void RequestInfoWorkflow::doInfoForUUIDOnClipboard(MainWinController &job)
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    if (!isAcceptedUUID(text)) {
        if (job.window())
            job.window()->beep();
        return;
    }
    infoForRequestUUID(job, text);
}

void RequestInfoWorkflow::doInfoForUUIDOfLastUpload(MainWinController &job)
{
    infoForRequestUUID(job, std::nullopt);
}

void RequestInfoWorkflow::infoForRequestUUID(
    MainWinController &job, const std::optional<QString> &requestUUID)
{
    const std::shared_ptr<Operation> operation = OperationSteps::beginLookup(
        job, OperationKind::RequestInfo, ScriptErrors::interfaceBlockedStapleOnlyText());
    if (!operation)
        return;
    operation->runInBackground([operation, requestUUID] { lookUp(operation, requestUUID); });
}

std::optional<QString> RequestInfoWorkflow::newestRequestUUID(Operation &operation)
{
    operation.logBoldString(QStringLiteral("\nFetching notarizing history..."));
    const TavoTaskResponse response = operation.job().notaryClient().history(
        operation, 0, OperationSteps::credentials(operation), AltoolCommands::HistoryFormat::Xml);
    if (response.status != 0) {
        operation.dispatchFailure(HistoryWorkflow::historyFailure(response));
        return std::nullopt;
    }
    const std::optional<QString> uuid = NotaryReplies::newestRequestUUID(response.outputData);
    if (!uuid) {
        operation.dispatchFailure(FailureTitles::seeTheLog(FailureTitles::requestUUIDNotFound,
            QStringLiteral("Unable to parse history:\n%1").arg(response.outputString().value_or(QString()))));
    }
    return uuid;
}

void RequestInfoWorkflow::lookUp(
    const std::shared_ptr<Operation> &operation, std::optional<QString> requestUUID)
{
    if (!requestUUID) {
        requestUUID = newestRequestUUID(*operation);
        if (!requestUUID || operation->cancelPressed())
            return;
    }
    operation->logBoldString(
        QStringLiteral("Fetching notarizing info for Request UUID %1...\n").arg(*requestUUID));
    const TavoTaskResponse response = operation->job().notaryClient().requestInfo(
        *operation, *requestUUID, OperationSteps::credentials(*operation));
    if (response.status != 0) {
        operation->dispatchFailure(FailureTitles::seeTheLog(
            FailureTitles::failedToRetrieveInfo, toolErrorText(QStringLiteral("fetching info"), response)));
        return;
    }
    if (const std::optional<QString> reply = response.outputOrErrorString()) {
        logReply(*operation, *reply);
    } else {
        operation->logBoldString(
            QStringLiteral("Fetching notarizing info for Request UUID %1 failed. Try again.\n")
                .arg(*requestUUID));
    }
    OperationSteps::finish(operation, std::nullopt);
}

void RequestInfoWorkflow::logReply(Operation &operation, const QString &reply)
{
    const QString state = NotaryReplies::requestState(reply);
    if (state == inProgressState) {
        operation.logString(reply);
        return;
    }
    const bool accepted = state == successState;
    if (accepted)
        operation.logString(reply);
    else
        operation.logError(reply);
    // The address comes from the tool's output: fetched only as the polling pass fetches it.
    const std::optional<QByteArray> document = NotaryLogFetch::fetchLogOf(operation, reply);
    if (!document)
        return;
    operation.logBoldString(QStringLiteral("Contents of LogFileURL:"));
    operation.logString(QString::fromUtf8(*document));
    if (!accepted)
        operation.logBoldString(QStringLiteral("Notarization Failed"));
}
