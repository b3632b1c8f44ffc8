// The rules of time of the wait for a verdict, through the job's clock: the polling delay and its
// clamp, the ordinary retry, the two retries after "not found yet", and how many answers of each
// kind end the polling. Every interval the job asks for is compared exactly.
#include "JobTestDoubles.h"
#include "ManualClock.h"
#include "TestJobs.h"
#include "job/NotaryClient.h"
#include "job/NotaryUpload.h"
#include "job/Operation.h"
#include "job/SettingsKeys.h"
#include "job/TrustSettings.h"
#include "job/WindowValues.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Answers the status queries from a list of words, one per query:
// "wait" in progress, "accepted", "empty" an empty reply, "239" not found yet, "error" a failed
// query.
class ScriptedNotaryClient final : public NotaryClient {
public:
    // The order of the list is the order in which the queries receive their answers.
    explicit ScriptedNotaryClient(QStringList answers)
        : m_answers(std::move(answers))
    {
    }

    // Locked because status() may count on a background thread while the test reads; the mutex is
    // mutable so that this const method can take it.
    int queries() const
    {
        QMutexLocker lock(&m_mutex);
        return m_queries;
    }

    std::optional<NotaryError> checkCredentials(Operation &, const NotaryCredentials &) override
    {
        return std::nullopt;
    }
    // Succeeds at once with a fixed id, so each run reaches the polling without any network.
    NotaryResult<UploadReceipt> upload(
        Operation &, const QString &, const QString &, const NotaryCredentials &) override
    {
        return UploadReceipt{QStringLiteral("6f0e3a0c-1111-4222-8333-944455556666"), std::nullopt};
    }
    NotaryResult<SubmissionStatus> status(Operation &, const QString &, const NotaryCredentials &) override
    {
        QString answer;
        {
            // The lock covers only taking a word and advancing the counter. The counter moves on
            // past the end of the list too, where value() supplies "unscripted"; a surplus query
            // therefore shows up in queries().
            QMutexLocker lock(&m_mutex);
            answer = m_answers.value(m_queries++, QStringLiteral("unscripted"));
        }
        // A default-constructed status stands for a submission still in progress.
        if (answer == QLatin1String("wait"))
            return SubmissionStatus{};
        if (answer == QLatin1String("accepted")) {
            SubmissionStatus accepted;
            accepted.state = SubmissionStatus::State::Accepted;
            return accepted;
        }
        if (answer == QLatin1String("empty"))
            return error(NotaryError::Kind::EmptyReply);
        if (answer == QLatin1String("239"))
            return error(NotaryError::Kind::NotFoundYet);
        // Reached by "error" and also by "unscripted".
        return error(NotaryError::Kind::Failed);
    }
    NotaryResult<std::optional<QByteArray>> notaryLog(
        Operation &, const SubmissionStatus &, const QString &, const NotaryCredentials &) override
    {
        // The outer result is a success and the inner optional is empty: no log, but no error
        // either.
        return std::optional<QByteArray>();
    }
    NotaryResult<HistoryPage> history(Operation &, qint64, const NotaryCredentials &, HistoryFormat) override
    {
        return error(NotaryError::Kind::Failed);
    }
    std::optional<ProvidersUnavailable> providersUnavailable() const override { return std::nullopt; }
    NotaryResult<QList<Provider>> providers(Operation &, const NotaryCredentials &) override
    {
        return error(NotaryError::Kind::Failed);
    }

private:
    // All fields but the kind are equal, so a difference in how the job waits can come only from
    // the kind.
    static NotaryError error(NotaryError::Kind kind)
    {
        return NotaryError{kind, QStringLiteral("Error fetching info."), 1, {}, std::nullopt};
    }

    mutable QMutex m_mutex;
    const QStringList m_answers;
    int m_queries = 0;
};

QList<double> repeated(double seconds, int times)
{
    // Parentheses select the constructor taking a size and a value; braces would build a list of
    // two elements.
    return QList<double>(times, seconds);
}

} // namespace

class TestNotaryPolling : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void waitsAndGivingUp_data();
    void waitsAndGivingUp();

private:
    // Uploads a working copy through the scripted client and polls until the run has ended.
    void submitAndPoll(
        JobContext &job, const std::shared_ptr<FakeScriptCommand> &command, const QString &folder);
};

void TestNotaryPolling::initTestCase()
{
    // The Trash that clears a folder's rename target.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

// Each interval is the wait before one query, so a row has as many intervals as answers. When a
// row gives up, its last answer is followed by no further wait.
void TestNotaryPolling::waitsAndGivingUp_data()
{
    QTest::addColumn<QVariant>("pollingDelay"); // the setting; invalid: not set
    QTest::addColumn<qint64>("limit239"); // the setting; -1: not set
    QTest::addColumn<QStringList>("answers"); // every one is asked for
    QTest::addColumn<QList<double>>("intervals"); // the first is the wait after the upload
    QTest::addColumn<bool>("givesUp"); // else the accepted submission goes on to stapling

    const QStringList accepted{QStringLiteral("accepted")};
    const QStringList wait{QStringLiteral("wait")};
    const QStringList error{QStringLiteral("error")};
    const QStringList notFound{QStringLiteral("239")};
    // Repeats a whole list, not just one word: times(error + wait, 3) gives six answers, error and
    // wait in turn.
    auto times = [](const QStringList &answer, int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list += answer;
        return list;
    };

    QTest::newRow("default polling delay")
        << QVariant() << qint64(-1) << wait + wait + accepted << QList<double>{30, 30, 30} << false;
    QTest::newRow("polling delay as set")
        << QVariant(45.0) << qint64(-1) << wait + accepted << QList<double>{45, 45} << false;
    // Values outside the range of 20 to 300 s are clamped, not discarded for the default: 5
    // becomes 20 and, in the next row, 1000 becomes 300.
    QTest::newRow("polling delay raised to 20 s")
        << QVariant(5.0) << qint64(-1) << wait + accepted << QList<double>{20, 20} << false;
    QTest::newRow("polling delay lowered to 300 s")
        << QVariant(1000.0) << qint64(-1) << wait + accepted << QList<double>{300, 300} << false;
    // The 30 is the wait after the upload; each of the three errors is then followed by 15.
    QTest::newRow("three query errors retried after 15 s")
        << QVariant() << qint64(-1) << times(error, 3) + accepted << QList<double>{30, 15, 15, 15} << false;
    QTest::newRow("the fourth query error gives up")
        << QVariant() << qint64(-1) << times(error, 4) << QList<double>{30, 15, 15, 15} << true;
    // After the 25 for the upload, each error adds 15 and each "wait" adds 25. The good answers in
    // between do not reset the count, so the fourth error ends the run.
    QTest::newRow("query errors counted over the whole submission")
        << QVariant(25.0) << qint64(-1) << times(error + wait, 3) + error
        << QList<double>{25, 15, 25, 15, 25, 15, 25} << true;
    // Four empty replies use up none of the error retries: the three errors after them are still
    // retried, and the last answer is accepted.
    QTest::newRow("an empty reply waits the polling delay, uncounted")
        << QVariant() << qint64(-1) << times({QStringLiteral("empty")}, 4) + times(error, 3) + accepted
        << QList<double>{30, 30, 30, 30, 30, 15, 15, 15} << false;
    // After the upload's 30, the first two answers wait 30 each and the third and fourth 60 each.
    // These waits do not follow the polling delay, as the row with a delay of 40 shows.
    QTest::newRow("not found yet: 30 s twice, then 60 s")
        << QVariant() << qint64(-1) << times(notFound, 4) + accepted << QList<double>{30, 30, 30, 60, 60}
        << false;
    // Polling ends on answer number limit + 2: the fourth for a limit of 2, the second for a limit
    // of 0.
    QTest::newRow("not found yet beyond a limit of 2")
        << QVariant() << qint64(2) << times(notFound, 4) << QList<double>{30, 30, 30, 60} << true;
    QTest::newRow("a limit of 0 retries once")
        << QVariant() << qint64(0) << times(notFound, 2) << QList<double>{30, 30} << true;
    // With a delay of 40, the "not found yet" answers wait 30, 30 and 60, and each "wait" between
    // them 40. The count survives those answers, so the fourth "not found yet" gives up.
    QTest::newRow("not found yet counted over the whole submission")
        << QVariant(40.0) << qint64(2) << times(notFound + wait, 3) + notFound
        << QList<double>{40, 30, 40, 30, 40, 60, 40} << true;
    // The upload and the first two answers account for three waits of 30. Answers 3 to 1001 wait
    // 60 each, which makes 999, and the 1002nd ends the run.
    QTest::newRow("the default limit gives up on the 1002nd")
        << QVariant() << qint64(-1) << times(notFound, 1002) << QList<double>{30, 30, 30} + repeated(60, 999)
        << true;
    // Six failures in all, yet neither count reaches its end. With a shared count, the first "not
    // found yet" would be the fourth failure and would not get its first wait of 30.
    QTest::newRow("both kinds counted apart")
        << QVariant() << qint64(-1) << times(error, 3) + times(notFound, 3) + accepted
        << QList<double>{30, 15, 15, 15, 30, 30, 60} << false;
}

void TestNotaryPolling::waitsAndGivingUp()
{
    QFETCH(QVariant, pollingDelay);
    QFETCH(qint64, limit239);
    QFETCH(QStringList, answers);
    QFETCH(QList<double>, intervals);
    QFETCH(bool, givesUp);

    TestDefaults defaults;
    // The verdict's own deadline is another rule: the longest, so that every row here ends by its
    // answers.
    defaults.store.setValue(
        TrustSettings::notarizationDeadline, qint64(TrustSettings::maximumNotarizationDeadline.count()));
    if (pollingDelay.isValid())
        defaults.store.setValue(SettingsKeys::pollingDelay, pollingDelay);
    if (limit239 >= 0)
        defaults.store.setValue(SettingsKeys::prefRetryLimitFor239Failure, limit239);
    TestContext context(defaults.store);
    FakeJobWindow window;
    ManualClock clock;
    const std::unique_ptr<JobContext> ownedJob = TestJobs::makeJob(context);
    JobContext &job = *ownedJob;
    TestJobs::setWindow(job, &window);
    TestJobs::setClock(job, clock);
    auto client = std::make_unique<ScriptedNotaryClient>(answers);
    const ScriptedNotaryClient &scripted = *client;
    TestJobs::setNotaryClient(job, std::move(client));
    auto command = std::make_shared<FakeScriptCommand>();
    QTemporaryDir folder;

    submitAndPoll(job, command, folder.path());

    QCOMPARE(scripted.queries(), answers.size());
    QCOMPARE(clock.timerSeconds(), intervals);
    // Giving up leaves the signed item for a later Staple Only; an accepted one goes to the
    // stapler (not installed here).
    const FailureTitle ending = givesUp ? FailureTitles::failedToRetrieveInfo : FailureTitles::staplingFailed;
    QCOMPARE(command->errorNumber, std::optional(ending.errorNumber));
    QCOMPARE(job.contentsOfLog().contains(QStringLiteral("will now be stapled")), !givesUp);
}

void TestNotaryPolling::submitAndPoll(
    JobContext &job, const std::shared_ptr<FakeScriptCommand> &command, const QString &folder)
{
    const QString working = folder + QStringLiteral("/Item - Working");
    QVERIFY(QDir().mkpath(working + QStringLiteral("/Item.app")));
    job.values().setText(TextRole::appleIDField, QStringLiteral("jane@example.com"));
    job.values().setText(TextRole::appPassField, QStringLiteral("notary-password"));
    job.setOriginalFileName(QStringLiteral("Item.app"));
    job.setAppletURL(QUrl::fromLocalFile(working + QStringLiteral("/Item.app")));
    job.setSubmitFilePath(working + QStringLiteral("/Item.app"));
    job.setSuppressDialogs(true);
    job.setCurrentCommand(command);
    const std::shared_ptr<Operation> operation =
        job.beginOperation(OperationKind::Submit, JobContext::submittingStatus, job.snapshotInputs());
    QVERIFY(operation);
    operation->runInBackground([operation] {
        if (const StageFailure failure = NotaryUpload::uploadForNotarizingWithAppleID(operation, {}))
            operation->dispatchFailure(*failure);
    });
    QTRY_COMPARE_WITH_TIMEOUT(command->answers, 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(job.runningBackgroundTasks(), 0, 60000);
}

QTEST_GUILESS_MAIN(TestNotaryPolling)
#include "tst_notarypolling.moc"
