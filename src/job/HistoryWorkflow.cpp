/*
 * Fetches notarization history page by page and writes it to the job log. The entry points begin
 * an operation and settle the page range before any background work starts; fetchPages then works
 * from its own copy of that range and ends the run through the operation, with a failure or a
 * result.
 */
#include "job/HistoryWorkflow.h"

#include "job/JobContext.h"
#include "job/NotaryClient.h"
#include "job/Operation.h"
#include "job/OperationSteps.h"
#include "job/ScriptErrors.h"

Failure HistoryWorkflow::historyFailure(const NotaryError &error)
{
    return FailureTitles::seeTheLog(FailureTitles::cannotFetchHistory, error.message);
}

void HistoryWorkflow::doFetchHistory(JobContext &job)
{
    job.setSuppressDialogs(false);
    fetchHistory(job, std::nullopt, false);
}

void HistoryWorkflow::fetchHistory(JobContext &job, const std::optional<qint64> &pageToFetch, bool xmlOutput)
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
        // Without a page number xmlOutput has no effect: the pages are read as plain text from
        // page 0.
        pages = {0, operation->inputs().maxPageCount, false};
    }
    operation->runInBackground([operation, pages] { fetchPages(operation, pages); });
}

void HistoryWorkflow::fetchPages(const std::shared_ptr<Operation> &operation, Pages pages)
{
    const NotaryCredentials credentials = OperationSteps::credentials(*operation);
    const HistoryFormat format = pages.xml ? HistoryFormat::Xml : HistoryFormat::Plain;
    std::optional<QVariant> result;
    qint64 page = pages.first;
    // With a count of 3 the loop stops after the third page even if a fourth is offered; a
    // negative page number stops it too, leaving result empty.
    for (quint64 left = pages.count; left > 0 && page >= 0; --left) {
        const NotaryResult<HistoryPage> fetched =
            operation->job().notaryClient().history(*operation, page, credentials, format);
        if (!fetched) {
            operation->dispatchFailure(historyFailure(fetched.error()));
            return;
        }
        if (!fetched->text.isEmpty())
            operation->logString(fetched->text);
        if (operation->cancelPressed())
            return;
        // The result is the last page's text alone, which is all of a script's output because its
        // count is 1.
        if (!fetched->nextPage || left == 1) {
            result = QVariant(fetched->text);
            break;
        }
        page = *fetched->nextPage;
    }
    OperationSteps::finish(operation, result);
}
