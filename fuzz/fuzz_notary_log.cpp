// The notary log (JSON) as the job reads it: the issue summary logged with a verdict, the code
// and summary the REST client reports, and what the check before stapling compares.

#include "FuzzInput.h"
#include "job/NotaryLogIssues.h"
#include "job/VerdictCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray log = FuzzInput(data, size).rest();

    const std::optional<QString> summary = NotaryLogIssues::issueSummary(log);
    require(!summary || !summary->endsWith(QLatin1Char('\n')));
    (void)NotaryLogIssues::verdict(log);
    if (const std::optional<VerdictCheck::LogFacts> facts = VerdictCheck::logFacts(log)) {
        for (const VerdictCheck::TicketSlice &slice : facts->slices)
            require(slice.cdhash == slice.cdhash.toLower());
    }
    return 0;
}
