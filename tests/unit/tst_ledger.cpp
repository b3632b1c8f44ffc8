// The submissions ledger read back from its bytes, as a relaunch reads a file a crash, a full disk
// or a hand may have damaged.

#include "job/SettingsKeys.h"
#include "job/SubmissionLedger.h"
#include "job/SubmissionResume.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

// Builds the outer map of a ledger by hand instead of through toBytes, so that a test can store a
// value of a CBOR type the writer might not choose, such as an integer delay.
QByteArray ledgerWithEntry(const QCborMap &entry)
{
    return QCborValue(
        QCborMap{{QStringLiteral("version"), 1}, {QStringLiteral("submissions"), QCborArray{entry}}})
        .toCbor();
}

// Gives the single entry, or a default one when the bytes are refused or hold another number of
// entries. Callers learn of a failed read only through a field that differs from what they stored.
SubmissionEntry onlyEntryOf(const QByteArray &bytes)
{
    const Result<QList<SubmissionEntry>> read = SubmissionLedger::fromBytes(bytes);
    if (!read || read->size() != 1)
        return {};
    return read->constFirst();
}

} // namespace

class TestLedger : public QObject {
    Q_OBJECT

private slots:
    void pollingDelayIsOneTheSettingsAllow_data();
    void pollingDelayIsOneTheSettingsAllow();
    void timesOutOfRangeReadAsTheEpoch_data();
    void timesOutOfRangeReadAsTheEpoch();
    void entriesSurviveBeingWrittenAgain();
    void findTellsAnUnreadableLedgerFromAMissingEntry();
};

void TestLedger::pollingDelayIsOneTheSettingsAllow_data()
{
    QTest::addColumn<QCborValue>("stored");
    QTest::addColumn<double>("expected");
    QTest::newRow("as written") << QCborValue(45.5) << 45.5;
    // CBOR keeps integers and reals as different types, and the delay has to be read from either.
    QTest::newRow("whole number") << QCborValue(60) << 60.0;
    // A finite delay outside the range is moved to the nearer bound: -5 up to the minimum, 1e300
    // down to the maximum.
    QTest::newRow("below the least") << QCborValue(-5.0) << SettingsKeys::minimumPollingDelay;
    QTest::newRow("above the most") << QCborValue(1e300) << SettingsKeys::maximumPollingDelay;
    // A resumed submission armed its timer with this delay, converted to milliseconds unchecked.
    QTest::newRow("not a number") << QCborValue(std::numeric_limits<double>::quiet_NaN())
                                  << SettingsKeys::defaultPollingDelay;
    // Infinity can still be ordered, so it ends at the maximum like 1e300. NaN compares false with
    // both bounds, so clamping has no answer for it and the default is expected instead.
    QTest::newRow("infinite") << QCborValue(std::numeric_limits<double>::infinity())
                              << SettingsKeys::maximumPollingDelay;
}

void TestLedger::pollingDelayIsOneTheSettingsAllow()
{
    QFETCH(QCborValue, stored);
    QFETCH(double, expected);
    const SubmissionEntry entry = onlyEntryOf(ledgerWithEntry(
        {{QStringLiteral("id"), QStringLiteral("edc8e846")}, {QStringLiteral("pollingDelay"), stored}}));
    // Checked first, because an entry that could not be read would have an empty id. A wrong delay
    // after this line is then about the delay itself.
    QCOMPARE(entry.id, QStringLiteral("edc8e846"));
    QCOMPARE(entry.pollingDelay, expected);
    // The resume point carries its own copy of the delay in its record, so the bounded value has
    // to arrive there too.
    QCOMPARE(SubmissionTracking::resumePointOf(entry).record.pollingDelay, expected);
}

void TestLedger::timesOutOfRangeReadAsTheEpoch_data()
{
    QTest::addColumn<QCborValue>("stored");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("milliseconds") << QCborValue(qint64(1767225600000)) << qint64(1767225600000);
    // The half millisecond is dropped, not rounded up. A double holds a number of this size and
    // its .5 exactly, so the row does not depend on rounding in the literal.
    QTest::newRow("milliseconds as a real") << QCborValue(1767225600000.5) << qint64(1767225600000);
    // Converting these to an integer was undefined; on x86 they read as the least qint64.
    QTest::newRow("too large a real") << QCborValue(1e300) << qint64(0);
    QTest::newRow("not a number") << QCborValue(std::numeric_limits<double>::quiet_NaN()) << qint64(0);
}

void TestLedger::timesOutOfRangeReadAsTheEpoch()
{
    QFETCH(QCborValue, stored);
    QFETCH(qint64, expected);
    // The same stored value goes under both keys, so each row tests the reading of both times.
    const SubmissionEntry entry = onlyEntryOf(ledgerWithEntry({{QStringLiteral("id"), QStringLiteral("a")},
        {QStringLiteral("created"), stored}, {QStringLiteral("updated"), stored}}));
    QCOMPARE(entry.created.toMSecsSinceEpoch(), expected);
    QCOMPARE(entry.updated.toMSecsSinceEpoch(), expected);
}

void TestLedger::entriesSurviveBeingWrittenAgain()
{
    SubmissionEntry entry;
    entry.id = QStringLiteral("2efe2717-52ef-43a5-96dc-0797e4ca1041");
    entry.archiveSha256 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    entry.itemPath = QStringLiteral("/home/jane/My App - Submitted/My App.app");
    entry.client = QStringLiteral("api");
    entry.credentials = APIKeyCredentials{QStringLiteral("5a7e0c21"), QStringLiteral("SIMKEY2X9R"), {}, {}};
    entry.pollingDelay = 90;
    entry.state = SubmissionStates::stillProcessing;
    entry.created = QDateTime::fromMSecsSinceEpoch(1767225600000, Qt::UTC);
    // Ten minutes after the creation time, so that the two times differ and swapping them would
    // show.
    entry.updated = entry.created.addSecs(600);
    const QByteArray bytes = SubmissionLedger::toBytes({entry});
    const SubmissionEntry read = onlyEntryOf(bytes);
    QCOMPARE(read.id, entry.id);
    QCOMPARE(read.credentialName(), QStringLiteral("SIMKEY2X9R"));
    QCOMPARE(read.pollingDelay, 90.0);
    QCOMPARE(read.updated, entry.updated);
    // Writing the entry again covers the fields not compared above: one that was written but lost
    // or altered in reading would change the bytes.
    QCOMPARE(SubmissionLedger::toBytes({read}), bytes);
}

void TestLedger::findTellsAnUnreadableLedgerFromAMissingEntry()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("submissions.cbor"));
    SubmissionLedger ledger(path);
    SubmissionEntry entry;
    entry.id = QStringLiteral("2efe2717-52ef-43a5-96dc-0797e4ca1041");
    entry.state = SubmissionStates::waiting;

    // No ledger yet: readable, and without the entry.
    QVERIFY(ledger.find(entry.id));
    // The result has two layers: the outer one says whether the ledger could be read, the inner
    // optional whether the entry is in it. A missing file is a successful read with an empty
    // optional.
    QVERIFY(!ledger.find(entry.id).value());
    QVERIFY(ledger.record(entry));
    QCOMPARE(ledger.find(entry.id).value()->state, SubmissionStates::waiting);
    QVERIFY(!ledger.find(QStringLiteral("another")).value());

    // Damaged: the reason, naming the file, not "no such entry".
    QFile file(path);
    // The file is replaced behind the back of the same ledger object, so find has to go to the
    // disk again and cannot answer from what record stored earlier.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("\xff\x00 not a ledger");
    // Closing flushes the bytes to the file, which find opens by its path.
    file.close();
    const Result<std::optional<SubmissionEntry>> damaged = ledger.find(entry.id);
    QVERIFY(!damaged);
    QVERIFY2(damaged.error().startsWith(path + QStringLiteral(": ")), qPrintable(damaged.error()));
}

QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
