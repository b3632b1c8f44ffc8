// The lists the notary service gives an account: altool's history pages (XML and text) and its
// provider list, read as the altool client reads a run of it, and the REST API's list of
// submissions. The first byte is the page asked for, the second altool's exit status; the rest
// is standard output, a NUL, then standard error.

#include "FuzzInput.h"
#include "job/AltoolNotaryClient.h"
#include "job/AltoolReplies.h"
#include "notary/NotaryApi.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    // The page asked for: small ones as the window asks, and the edges of the range.
    const quint8 choice = input.takeByte();
    const qint64 page = choice == 0xff ? std::numeric_limits<qint64>::max()
        : choice == 0xfe               ? std::numeric_limits<qint64>::min()
                                       : qint64(choice);
    TavoTaskResponse response;
    response.status = input.takeByte() % 3; // 0, or a failed run
    const QList<QByteArray> streams = input.parts(2);
    response.outputData = streams.first();
    if (streams.size() == 2)
        response.errorData = streams.last();
    const QByteArray &bytes = response.outputData;

    for (const HistoryFormat format : {HistoryFormat::Xml, HistoryFormat::Plain}) {
        const NotaryResult<HistoryPage> history = AltoolNotaryClient::historyFrom(response, page, format);
        require(!history.ok() || !history->nextPage || history->nextPage == AltoolReplies::pageAfter(page));
    }
    (void)AltoolNotaryClient::providersFrom(response);
    (void)AltoolReplies::isLastXmlHistoryPage(bytes, page);
    (void)AltoolReplies::isLastPlainHistoryPage(toolText(bytes), page);
    (void)AltoolReplies::historyEntries(bytes);
    (void)AltoolReplies::providers(bytes);
    const NotaryApi::Result<QList<NotaryApi::Submission>> submissions = NotaryApi::submissionsIn(bytes);
    require(submissions.ok() || submissions.error().kind == NotaryApi::Failure::Kind::Unreadable);
    return 0;
}
