// The submissions ledger (CBOR in the data folder), which a crash, a full disk or a hand may have
// damaged: read as a relaunch reads it, and what was read must survive being written and read
// again, since every change rewrites the whole file.

#include "FuzzInput.h"
#include "job/SettingsKeys.h"
#include "job/SubmissionLedger.h"
#include "job/SubmissionResume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Result<QList<SubmissionEntry>> read = SubmissionLedger::fromBytes(FuzzInput(data, size).rest());
    if (!read.ok())
        return 0;
    const QByteArray written = SubmissionLedger::toBytes(read.value());
    const Result<QList<SubmissionEntry>> again = SubmissionLedger::fromBytes(written);
    require(again.ok() && again.value().size() == read.value().size());
    require(SubmissionLedger::toBytes(again.value()) == written);
    for (const SubmissionEntry &entry : read.value()) {
        (void)entry.credentialName();
        (void)entry.inProgress();
        // A resumed submission waits by this delay: it must be one the settings allow.
        const double delay = SubmissionTracking::resumePointOf(entry).record.pollingDelay;
        require(delay == SettingsKeys::clampedPollingDelay(delay));
    }
    return 0;
}
