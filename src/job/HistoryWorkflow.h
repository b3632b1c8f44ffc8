#pragma once

#include "job/FailureTitles.h"
#include "job/NotaryClient.h"

#include <QtGlobal>

#include <memory>
#include <optional>

class JobContext;
class Operation;

// The account's notarization history, page by page, in the job log. The window fetches up to
// maxPageCount pages as text; a script fetches one page, as text or XML, and gets its output.
class HistoryWorkflow final {
public:
    static void doFetchHistory(JobContext &job);
    // A page number: a script's request for that one page.
    static void fetchHistory(JobContext &job, const std::optional<qint64> &pageToFetch, bool xmlOutput);

    // "Cannot Fetch History" for a failed history request, with the client's words for it.
    static Failure historyFailure(const NotaryError &error);

private:
    struct Pages {
        qint64 first = 0;
        quint64 count = 0;
        bool xml = false;
    };
    static void fetchPages(const std::shared_ptr<Operation> &operation, Pages pages);
};
