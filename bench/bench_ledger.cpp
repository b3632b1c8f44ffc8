// The submission ledger at relaunch: reading a ledger of 10,000 entries and picking the ones
// still in progress; and the whole of what the offer to re-attach reads at launch (the ledger at its
// standard place, each waiting entry's item looked for). The goal is under 50 ms.
#include "job/SubmissionLedger.h"
#include "job/SubmissionResume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The ids made below pad the index to four digits, so 10,000 entries (0 to 9999) is the largest
// ledger whose ids all keep the same length.
constexpr int ledgerSize = 10000;

QList<SubmissionEntry> sampleEntries()
{
    QList<SubmissionEntry> entries;
    entries.reserve(ledgerSize);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int index = 0; index < ledgerSize; ++index) {
        SubmissionEntry entry;
        // Index 7 gives an id starting 5b1f0007 and index 9999 one starting 5b1f9999, so no two
        // entries share an id.
        entry.id = QStringLiteral("5b1f%1-4c2b-47e3-9053-5b8c7c11a4d1").arg(index, 4, 10, QLatin1Char('0'));
        // The remainder picks one of the letters a to f, which are all hexadecimal digits, and 64
        // of them make the length of a SHA-256 in hex.
        entry.archiveSha256 = QString(64, QLatin1Char('a' + index % 6));
        entry.archivePath = QStringLiteral("/home/jane/Projects/App %1/App - Working/App.zip").arg(index);
        entry.itemPath = QStringLiteral("/home/jane/Projects/App %1/App - Submitted/App.app").arg(index);
        entry.originalFileName = QStringLiteral("App.app");
        entry.client = QStringLiteral("altool");
        entry.credentials = AppleIDCredentials{QStringLiteral("jane@example.com"),
            QStringLiteral("notary-password"), QStringLiteral("JaneDoeAB12")};
        // Indexes 0, 100, 200 up to 9900 are waiting, 100 entries in all; the "waiting" counter
        // further down relies on this same step of 100.
        entry.state = index % 100 == 0 ? SubmissionStates::waiting : SubmissionStates::notarized;
        entry.created = start.addSecs(index);
        entry.updated = start.addSecs(index + 300);
        entries.append(entry);
    }
    return entries;
}

void BM_LedgerReadAtRelaunch(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("submissions.cbor"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(SubmissionLedger::toBytes(sampleEntries())) < 0) {
        state.SkipWithError("cannot write the ledger");
        return;
    }
    // QFile buffers its writes, so the file is closed before the ledger at that path is read and
    // its size reported.
    file.close();
    const SubmissionLedger ledger(path);
    for (auto _ : state) {
        const Result<QList<SubmissionEntry>> entries = ledger.entries();
        int inProgress = 0;
        for (const SubmissionEntry &entry : entries.value())
            inProgress += entry.inProgress() ? 1 : 0;
        // Keeps the compiler from dropping the counting loop, whose result is not used otherwise.
        benchmark::DoNotOptimize(inProgress);
    }
    state.counters["entries"] = ledgerSize;
    state.counters["bytes"] = double(QFileInfo(path).size());
}
BENCHMARK(BM_LedgerReadAtRelaunch)->Unit(benchmark::kMillisecond);

void BM_ReattachableAtRelaunch(benchmark::State &state)
{
    QTemporaryDir data;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // Set before the standard path is asked for, so that a path taken from this variable falls in
    // the temporary folder and not among the user's own data.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString path = SubmissionLedger::standardPath();
    // Opening a QFile for writing does not create missing parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(SubmissionLedger::toBytes(sampleEntries())) < 0) {
        state.SkipWithError("cannot write the ledger");
        return;
    }
    file.close();
    for (auto _ : state)
        benchmark::DoNotOptimize(SubmissionResume::reattachable().size());
    state.counters["entries"] = ledgerSize;
    state.counters["waiting"] = ledgerSize / 100;
    // An unset variable and an empty one both read as empty here, and both end up unset.
    if (previous.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previous);
}
BENCHMARK(BM_ReattachableAtRelaunch)->Unit(benchmark::kMillisecond);

} // namespace
