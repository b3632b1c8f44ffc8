// The lists the notary service gives an account: altool's history pages (XML and text) and its
// provider list, and the REST API's list of submissions.

#include "FuzzInput.h"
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
    const QByteArray bytes = input.rest();

    (void)AltoolReplies::isLastXmlHistoryPage(bytes, page);
    (void)AltoolReplies::isLastPlainHistoryPage(toolText(bytes), page);
    (void)AltoolReplies::historyEntries(bytes);
    (void)AltoolReplies::providers(bytes);
    const NotaryApi::Result<QList<NotaryApi::Submission>> submissions = NotaryApi::submissionsIn(bytes);
    require(submissions.ok() || submissions.error().kind == NotaryApi::Failure::Kind::Unreadable);
    return 0;
}
