// The wait for a verdict through any client: network and server faults back off (doubling, with
// jitter, capped) without using up the other errors' limit and are never a verdict; the job's
// deadline ends the wait as "still processing" with its own number; Invalid and Rejected never
// reach a script as success.
#include "JobTestDoubles.h"
#include "ManualClock.h"
#include "TestJobs.h"
#include "job/NotaryClient.h"
#include "job/NotaryPolling.h"
#include "job/ScriptErrors.h"
#include "job/TrustSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

using namespace std::chrono_literals;

namespace {

// A service whose status answers come from a list; the last one repeats.
class ScriptedNotaryClient final : public NotaryClient {
public:
    // No error, so credentials are accepted as they are.
    std::optional<NotaryError> checkCredentials(Operation &, const NotaryCredentials &) override
    {
        return std::nullopt;
    }
    // Returns an error because these tests never upload: startWaiting() enters directly at the
    // wait for a verdict.
    NotaryResult<UploadReceipt> upload(
        Operation &, const QString &, const QString &, const NotaryCredentials &) override
    {
        return NotaryError{};
    }
    // Hands out the answers front to back. The last one is kept rather than removed, so a list
    // with one entry answers the same for ever. The list must never be empty, since front() needs
    // an element.
    NotaryResult<SubmissionStatus> status(Operation &, const QString &, const NotaryCredentials &) override
    {
        ++queries;
        if (answers.size() > 1) {
            NotaryResult<SubmissionStatus> next = answers.front();
            answers.pop_front();
            return next;
        }
        return answers.front();
    }
    NotaryResult<std::optional<QByteArray>> notaryLog(
        Operation &, const SubmissionStatus &, const QString &, const NotaryCredentials &) override
    {
        // A successful reply that holds no log, which differs from an error while fetching it.
        return std::optional<QByteArray>();
    }
    NotaryResult<HistoryPage> history(Operation &, qint64, const NotaryCredentials &, HistoryFormat) override
    {
        return NotaryError{};
    }
    std::optional<ProvidersUnavailable> providersUnavailable() const override { return std::nullopt; }
    NotaryResult<QList<Provider>> providers(Operation &, const NotaryCredentials &) override
    {
        return NotaryError{};
    }

    // By default a single status without a verdict, repeated: deadlineEndsTheWait() relies on this
    // to keep the submission processing.
    std::deque<NotaryResult<SubmissionStatus>> answers{SubmissionStatus{}};
    std::atomic<int> queries{0};
};

// The text is the same for every kind, so different behaviour between tests comes from the kind
// alone.
NotaryError fault(NotaryError::Kind kind)
{
    return NotaryError{kind, QStringLiteral("The notary service could not be reached."), 0, {}, {}};
}

SubmissionStatus verdict(SubmissionStatus::State state)
{
    SubmissionStatus status;
    status.state = state;
    status.text = QStringLiteral("Status: judged");
    return status;
}

} // namespace

class TestHonestWaiting : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void serviceFaultsBackOffUntilTheDeadline_data();
    void serviceFaultsBackOffUntilTheDeadline();
    void serviceFaultsAreCountedApart();
    void deadlineEndsTheWait();
    void verdictsAreNeverSuccess_data();
    void verdictsAreNeverSuccess();
    void backoffRule();

private:
    // Starts a wait for submission "ID" as an upload would, with a script command held.
    void startWaiting(double firstDelay = 20);
    // Handles events until the job is no longer busy and its background tasks are done. Both are
    // needed, as the checks that follow read the final state. The limit of 30 s is real time,
    // unlike the waits recorded by the manual clock.
    void waitUntilIdle() const
    {
        QTRY_VERIFY_WITH_TIMEOUT(!m_job->isBusy() && m_job->runningBackgroundTasks() == 0, 30000);
    }

    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    std::unique_ptr<JobContext> m_job;
    // Owned by the job after init() hands the client over. It points to nothing valid once
    // cleanup() has reset the job.
    ScriptedNotaryClient *m_client = nullptr;
    // Not reset in cleanup(): the next init() replaces it, and by then the old job is gone.
    std::unique_ptr<ManualClock> m_clock;
    std::shared_ptr<FakeScriptCommand> m_command;
    std::unique_ptr<QTemporaryDir> m_work;
};

void TestHonestWaiting::init()
{
    m_defaults = std::make_unique<TestDefaults>();
    m_defaults->store.setValue(SettingsKeys::detailedLogToFile, false);
    m_context = std::make_unique<TestContext>(m_defaults->store);
    m_context->createTaskMasters();
    m_job = TestJobs::makeJob(*m_context);
    auto client = std::make_unique<ScriptedNotaryClient>();
    // Taken before the move, which leaves the local pointer null.
    m_client = client.get();
    TestJobs::setNotaryClient(*m_job, std::move(client));
    m_clock = std::make_unique<ManualClock>();
    TestJobs::setClock(*m_job, *m_clock);
    m_command = std::make_shared<FakeScriptCommand>();
    // The submission's item in its folder, as an upload leaves it.
    m_work = std::make_unique<QTemporaryDir>();
    const QString folder = m_work->filePath(QStringLiteral("Item - Submitted"));
    QVERIFY(QDir().mkpath(folder));
    QFile item(folder + QStringLiteral("/Item.dmg"));
    QVERIFY(item.open(QIODevice::WriteOnly));
    item.close();
    m_job->setAppletURL(QUrl::fromLocalFile(item.fileName()));
    m_job->setOriginalFileName(QStringLiteral("Item.dmg"));
}

void TestHonestWaiting::cleanup()
{
    // Background tasks may still be using the job, so they must finish before it is destroyed. The
    // job then goes before its context, and the context before the store.
    if (m_job)
        QTRY_COMPARE_WITH_TIMEOUT(m_job->runningBackgroundTasks(), 0, 30000);
    m_job.reset();
    m_context.reset();
    m_defaults.reset();
    m_work.reset();
}

void TestHonestWaiting::startWaiting(double firstDelay)
{
    // Set before the operation begins, so that the command is in place to receive the outcome of
    // the wait.
    m_job->setCurrentCommand(m_command);
    m_job->setSuppressDialogs(true);
    const std::shared_ptr<Operation> operation =
        m_job->beginOperation(OperationKind::Submit, JobContext::waitingStatus, m_job->snapshotInputs());
    QVERIFY(operation);
    PollingRecord record{AppleIDCredentials{}, QStringLiteral("ID"), 20, {}};
    // Worked out at this point from the job, so a test that wants its own deadline stores the
    // setting before it calls startWaiting().
    record.deadline = NotaryPolling::deadlineFromNow(*m_job);
    NotaryPolling::armPollingTimer(operation, record, firstDelay);
}

void TestHonestWaiting::serviceFaultsBackOffUntilTheDeadline_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("network") << int(NotaryError::Kind::Network);
    QTest::newRow("server") << int(NotaryError::Kind::Server);
    QTest::newRow("rate limited without a wait") << int(NotaryError::Kind::RateLimited);
}

void TestHonestWaiting::serviceFaultsBackOffUntilTheDeadline()
{
    QFETCH(int, kind);
    m_defaults->store.setValue(TrustSettings::notarizationDeadline, 1800);
    // One repeating fault: the service never recovers, and only the deadline can end the wait.
    m_client->answers = {fault(NotaryError::Kind(kind))};
    startWaiting();
    waitUntilIdle();

    // Doubling from 15 s up to 300 s, each within a fifth either way; far more than the three
    // retries other errors get, and ended by the deadline, not by a count.
    const QList<std::chrono::milliseconds> waits = m_clock->timers();
    // The loop below reads the first delay and seven back-off waits. Without jitter there would be
    // eleven: 20 + 15 + 30 + 60 + 120 + 240 = 485 s, then five of 300 s to pass 1800 s.
    QVERIFY2(waits.size() > 8, qPrintable(QString::number(waits.size())));
    QCOMPARE(waits.first(), 20000ms);
    const QList<double> bases{15, 30, 60, 120, 240, 300, 300};
    // Offset by one because the first entry is the delay given to startWaiting(), not a back-off.
    for (qsizetype i = 0; i < bases.size(); ++i) {
        const double seconds = double(waits.at(i + 1).count()) / 1000;
        // A base of 15 s allows 12 to 18 s. The cap applies before the jitter, so a base of 300 s
        // may reach 360 s. The extra 0.001 absorbs rounding to whole milliseconds.
        QVERIFY2(seconds >= bases.at(i) * 0.8 - 0.001 && seconds <= bases.at(i) * 1.2 + 0.001,
            qPrintable(QStringLiteral("wait %1: %2 s").arg(i + 1).arg(seconds)));
    }
    std::chrono::milliseconds total{0};
    for (const std::chrono::milliseconds wait : waits)
        total += wait;
    // The waits add up to at least the deadline, but without the last one they fall short: no
    // further wait is started once the deadline is reached.
    QVERIFY(total >= 1800s && total - waits.last() < 1800s);
    QCOMPARE(m_command->errorNumber, std::optional<int>(1550));
    QCOMPARE(m_job->statusString(), JobContext::readyStatus);
}

void TestHonestWaiting::serviceFaultsAreCountedApart()
{
    // Five network faults, then three ordinary errors, then the verdict: the ordinary errors'
    // limit of three is not used up by the faults.
    m_client->answers = {fault(NotaryError::Kind::Network), fault(NotaryError::Kind::Network),
        fault(NotaryError::Kind::Server), fault(NotaryError::Kind::Network),
        fault(NotaryError::Kind::Network), fault(NotaryError::Kind::Failed), fault(NotaryError::Kind::Failed),
        fault(NotaryError::Kind::Failed), verdict(SubmissionStatus::State::Invalid)};
    startWaiting();
    waitUntilIdle();

    // Nine answers, each used once: the third ordinary error must still be followed by another
    // query, which brings the verdict.
    QCOMPARE(m_client->queries.load(), 9);
    QCOMPARE(m_command->errorNumber, std::optional<int>(FailureTitles::notarizationFailed.errorNumber));
    // Entry 0 is the first delay and entries 1 to 5 follow the five service faults. Entries 6 to 8
    // follow the ordinary errors: a flat 15 s, neither doubled nor varied.
    QCOMPARE(m_clock->timers().mid(6), (QList<std::chrono::milliseconds>{15s, 15s, 15s}));
}

void TestHonestWaiting::deadlineEndsTheWait()
{
    m_defaults->store.setValue(TrustSettings::notarizationDeadline, 60);
    startWaiting();
    waitUntilIdle();

    // 20 + 20 + 20 s reaches the deadline of 60 s exactly, so no fourth wait is armed. The message
    // gives the same time as 1 minute.
    QCOMPARE(m_clock->timers(), (QList<std::chrono::milliseconds>{20s, 20s, 20s}));
    QCOMPARE(m_command->errorNumber, std::optional<int>(1550));
    QVERIFY(m_command->errorString->startsWith(QStringLiteral(
        "Still Processing at Apple: Submitted, still processing at Apple: submission ID has no "
        "verdict after 1 minute.")));
    // The title alone must lead to the same number that the command received.
    QCOMPARE(ScriptErrors::errorNumberFromString(QStringLiteral("Still Processing at Apple")), 1550);
}

void TestHonestWaiting::verdictsAreNeverSuccess_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("invalid") << int(SubmissionStatus::State::Invalid);
    QTest::newRow("rejected") << int(SubmissionStatus::State::Rejected);
}

void TestHonestWaiting::verdictsAreNeverSuccess()
{
    QFETCH(int, state);
    // Processing first, then the verdict, so the verdict arrives in the middle of a wait and not
    // at its first query.
    m_client->answers = {SubmissionStatus{}, verdict(SubmissionStatus::State(state))};
    startWaiting();
    waitUntilIdle();

    // The held script command is answered once, with an error and without a usable result.
    QCOMPARE(m_command->answers, 1);
    QCOMPARE(m_command->errorNumber, std::optional<int>(FailureTitles::notarizationFailed.errorNumber));
    QVERIFY(!m_command->result || !m_command->result->isValid());
}

// The first argument counts the faults in a row, the second is the jitter from -1 to 1. The fifth
// fault gives 15 doubled four times, 240 s; the sixth would give 480 s and is capped at 300 s.
void TestHonestWaiting::backoffRule()
{
    QCOMPARE(NotaryPolling::serviceFaultDelay(1, 0), 15.0);
    QCOMPARE(NotaryPolling::serviceFaultDelay(2, 0), 30.0);
    QCOMPARE(NotaryPolling::serviceFaultDelay(5, 0), 240.0);
    QCOMPARE(NotaryPolling::serviceFaultDelay(6, 0), 300.0);
    // A very long run of faults must still end at the cap, however large the doubled value would
    // be.
    QCOMPARE(NotaryPolling::serviceFaultDelay(1000, 0), 300.0);
    // Full jitter moves the delay by a fifth: 15 s becomes 12 s here and 18 s below.
    QCOMPARE(NotaryPolling::serviceFaultDelay(1, -1), 12.0);
    QCOMPARE(NotaryPolling::serviceFaultDelay(1, 1), 18.0);
}

QTEST_MAIN(TestHonestWaiting)
#include "tst_honestwaiting.moc"
