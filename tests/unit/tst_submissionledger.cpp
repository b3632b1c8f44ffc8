#include "job/SubmissionLedger.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

// The ledger shared by every job of the application: jobs that finish their uploads at the same
// moment each add their entry, and none may be lost or refused.
class TestSubmissionLedger : public QObject {
    Q_OBJECT

private slots:
    void jobsRecordingAtOnceAllKeepTheirEntries();
};

void TestSubmissionLedger::jobsRecordingAtOnceAllKeepTheirEntries()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("submissions.cbor"));
    constexpr int jobs = 20;
    std::atomic<int> ready{0};
    std::atomic<int> recorded{0};
    std::vector<QString> errors(jobs);
    std::vector<std::thread> threads;
    for (int i = 0; i < jobs; ++i) {
        threads.emplace_back([&, i] {
            // Each job has a ledger object of its own, as each job's stage makes one.
            SubmissionLedger ledger(path);
            SubmissionEntry entry;
            entry.id = QStringLiteral("request-%1").arg(i);
            entry.client = QStringLiteral("altool");
            entry.state = SubmissionStates::waiting;
            ++ready;
            while (ready.load() < jobs)
                std::this_thread::yield();
            const Result<void> written = ledger.record(entry);
            errors[size_t(i)] = written.error();
            if (written)
                ++recorded;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const QString &error : errors)
        QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(recorded.load(), jobs);
    const Result<QList<SubmissionEntry>> entries = SubmissionLedger(path).entries();
    QVERIFY(entries);
    QSet<QString> ids;
    for (const SubmissionEntry &entry : *entries)
        ids.insert(entry.id);
    QCOMPARE(ids.size(), jobs);
}

QTEST_GUILESS_MAIN(TestSubmissionLedger)
#include "tst_submissionledger.moc"
