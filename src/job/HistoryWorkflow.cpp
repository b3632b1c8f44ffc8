#include "job/HistoryWorkflow.h"

#include "job/MainWinController.h"
#include "job/NotaryClient.h"
#include "job/NotaryReplies.h"
#include "job/Operation.h"
#include "job/OperationSteps.h"
#include "job/ScriptErrors.h"

namespace {
// clang-format off
const QString keychainProblem = QStringLiteral("Invalid Apple ID, or invalid key for app-specific password in login keychain.");
const QString unknownProblem = QStringLiteral("Unknown problem using altool. Check that the app-specific pasword, Apple ID, and team provider name are correct.");
const QString historyFailureFormat = QStringLiteral("%1\nError message: %2\nCheck that both the app-specific pasword and Apple ID are correct.");
// clang-format on
} // namespace

void MainWinController::doFetchHistory()
{
    HistoryWorkflow::doFetchHistory(*this);
}

void MainWinController::fetchHistory(const std::optional<qint64> &pageToFetch, bool xmlOutput)
{
    HistoryWorkflow::fetchHistory(*this, pageToFetch, xmlOutput);
}

Failure HistoryWorkflow::historyFailure(const TavoTaskResponse &response)
{
    const QString problem = AltoolCommands::keychainItemMissing(response) ? keychainProblem : unknownProblem;
    return FailureTitles::seeTheLog(FailureTitles::cannotFetchHistory,
        historyFailureFormat.arg(problem, response.errorString().value_or(QString())));
}

void HistoryWorkflow::doFetchHistory(MainWinController &job)
{
    job.setSuppressDialogs(false);
    fetchHistory(job, std::nullopt, false);
}

void HistoryWorkflow::fetchHistory(
    MainWinController &job, const std::optional<qint64> &pageToFetch, bool xmlOutput)
{
    const std::shared_ptr<Operation> operation =
        OperationSteps::beginLookup(job, OperationKind::History, ScriptErrors::interfaceBlockedText());
    if (!operation)
        return;
    operation->logBoldString(QStringLiteral("\nFetching notarizing history..."));

    Pages pages;
    if (pageToFetch) {
        pages = {*pageToFetch, 1, xmlOutput};
    } else {
        pages = {0, operation->inputs().maxPageCount, false};
    }
    operation->runInBackground([operation, pages] { fetchPages(operation, pages); });
}

void HistoryWorkflow::fetchPages(const std::shared_ptr<Operation> &operation, Pages pages)
{
    const NotaryCredentials credentials = OperationSteps::credentials(*operation);
    const auto format = pages.xml ? AltoolCommands::HistoryFormat::Xml : AltoolCommands::HistoryFormat::Plain;
    std::optional<QVariant> result;
    qint64 page = pages.first;
    for (quint64 left = pages.count; left > 0 && page >= 0; --left) {
        const TavoTaskResponse response =
            operation->job().notaryClient().history(*operation, page, credentials, format);
        if (response.status != 0) {
            operation->dispatchFailure(historyFailure(response));
            return;
        }
        const QString output = response.outputString().value_or(QString());
        if (!output.isEmpty())
            operation->logString(output);
        if (operation->cancelPressed())
            return;
        const bool lastPage = pages.xml ? NotaryReplies::isLastXmlHistoryPage(response.outputData, page)
                                        : NotaryReplies::isLastPlainHistoryPage(output, page);
        const std::optional<qint64> next = NotaryReplies::pageAfter(page);
        if (lastPage || left == 1 || !next) {
            result = QVariant(output);
            break;
        }
        page = *next;
    }
    OperationSteps::finish(operation, result);
}
