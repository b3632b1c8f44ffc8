/*
 * Drives a JobContext through test doubles and checks what an Operation may still change once its
 * run has been cancelled, closed, finished or replaced. The cases start runs with begin(), keep
 * the shared pointer to the old one, end it, and then read the job's log, status, timer and held
 * script command. Semaphores and marker files fix the order between background work and the main
 * thread, so the races are staged instead of left to timing.
 */
#include "JobTestDoubles.h"
#include "TestJobs.h"
#include "job/Operation.h"
#include "tasks/TavoTaskMaster.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Races between one run of a job and the next: what a cancelled or ended run does late must
// never reach the run that followed it.
class TestOperation : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init and cleanup around every test function and again around every data row, so
    // the four rows of cancelEndsTheRunningTool do not share a job.
    void init();
    void cleanup();

    void lateFailureOfACancelledRunIsDropped();
    void newRunRefusedWhileTheOldOneStillWorks();
    void cancelBetweenTwoToolRunsRefusesTheSecond();
    void cancelEndsTheRunningTool_data();
    void cancelEndsTheRunningTool();
    void lateLinesAndStatusOfAnOldRunAreDropped();
    void timerIsNotArmedForACancelledRun();
    void fetchingTheLogLeavesTheHeldCommand();
    void replacedCommandIsAnswered();
    void destroyedJobAnswersItsCommand();
    void successAnswersTheScriptAfterClearingTheFlags();

private:
    // Null when the job refuses the run, which newRunRefusedWhileTheOldOneStillWorks relies on.
    std::shared_ptr<Operation> begin(OperationKind kind = OperationKind::Submit);
    QString marker(const QString &name) const { return m_dir->filePath(name); }
    // A shell command line that touches MARKER, then runs the rest.
    static QStringList touchThen(const QString &markerPath, const QString &rest);

    std::unique_ptr<QTemporaryDir> m_dir; // new for every case, so no marker is left from the last
    // The context is built on the store in m_defaults, the job on the context, and the job gets
    // the window as a raw pointer, so cleanup takes the job down before the others.
    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    std::unique_ptr<JobContext> m_job;
    std::unique_ptr<FakeJobWindow> m_window;
};

void TestOperation::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<TestDefaults>();
    m_context = std::make_unique<TestContext>(m_defaults->store);
    m_job = TestJobs::makeJob(*m_context);
    m_window = std::make_unique<FakeJobWindow>();
    TestJobs::setWindow(*m_job, m_window.get());
    m_job->setSuppressDialogs(true);
}

void TestOperation::cleanup()
{
    // The job is already gone after destroyedJobAnswersItsCommand, hence the null check. The wait
    // keeps the event loop turning, so background work that reports to the main thread can end
    // before the job is destroyed.
    if (m_job)
        QTRY_COMPARE_WITH_TIMEOUT(m_job->runningBackgroundTasks(), 0, 30000);
    m_job.reset();
    m_window.reset();
    m_context.reset();
    m_defaults.reset();
}

std::shared_ptr<Operation> TestOperation::begin(OperationKind kind)
{
    auto operation = m_job->beginOperation(kind, JobContext::submittingStatus, m_job->snapshotInputs());
    // As a chain does once it runs: Cancel is offered.
    if (operation)
        m_job->setCanCancel(true);
    return operation;
}

QStringList TestOperation::touchThen(const QString &markerPath, const QString &rest)
{
    // With sh -c, the first argument after the script becomes $0, so the path reaches touch as a
    // quoted parameter and needs no escaping in the script text. With the rest "true", the script
    // is: touch "$0"; true.
    return {QStringLiteral("-c"), QStringLiteral("touch \"$0\"; ") + rest, markerPath};
}

void TestOperation::lateFailureOfACancelledRunIsDropped()
{
    auto oldCommand = std::make_shared<FakeScriptCommand>();
    // The command is handed over before the run starts, so the cancel below has a script to
    // answer: once, with error 1118.
    m_job->setCurrentCommand(oldCommand);
    const auto old = begin();
    TestJobs::doCancel(*m_job);
    QCOMPARE(oldCommand->answers, 1);
    QCOMPARE(oldCommand->errorNumber, std::optional(1118));

    auto newCommand = std::make_shared<FakeScriptCommand>();
    m_job->setCurrentCommand(newCommand);
    // The old run has no background task left, so a new one may start straight after the cancel.
    const auto current = begin();
    QVERIFY(current);
    // The old run's stage fails late, as its terminated tool makes it.
    old->dispatchFailure({FailureTitles::errorSigningCode, QStringLiteral("See the log for details."),
        QStringLiteral("Error 15 in codesign.")});
    // Turns the event loop so that whatever the late failure queued has its chance to arrive.
    // Checking at once could pass merely because it was still on its way.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    QCOMPARE(newCommand->answers, 0);
    QVERIFY(m_job->isBusy());
    QVERIFY(m_job->isSubmitting());
    QVERIFY(m_job->isScripted());
    // The word comes from the third string of the failure above, so finding it would mean the old
    // run had written to the new run's log.
    QVERIFY(!m_job->contentsOfLog().contains(QStringLiteral("codesign")));
}

void TestOperation::newRunRefusedWhileTheOldOneStillWorks()
{
    const auto old = begin();
    QSemaphore release;
    // The task blocks until the test releases it, which keeps the cancelled run at work for as
    // long as the refusal is being checked.
    old->runInBackground([&release] { release.acquire(); });
    TestJobs::doCancel(*m_job);
    QVERIFY(!begin());
    release.release();
    // begin() is called afresh on each poll, since the old task needs a moment to return after the
    // release.
    QTRY_VERIFY(begin());
}

void TestOperation::cancelBetweenTwoToolRunsRefusesTheSecond()
{
    const auto operation = begin();
    QSemaphore firstDone;
    QSemaphore goOn;
    // Written by the background task and read by the main thread, hence atomic; -1 stands for "no
    // result yet".
    std::atomic<qint64> secondStatus{-1};
    const QString second = marker(QStringLiteral("second"));
    operation->runInBackground([&, operation] {
        operation->runTool(QStringLiteral("/bin/true"), {});
        // The task now waits between its two tools, so the cancel falls where no process is
        // running that it could end.
        firstDone.release();
        goOn.acquire();
        secondStatus =
            operation->runTool(QStringLiteral("/bin/sh"), touchThen(second, QStringLiteral("true"))).status;
    });
    QVERIFY(firstDone.tryAcquire(1, 30000));
    TestJobs::doCancel(*m_job);
    goOn.release();
    QTRY_COMPARE(secondStatus.load(), TavoTaskResponse::cancelledStatus);
    // The shell would have touched the marker first, so its absence shows that the second tool was
    // not started at all, which the status alone would not prove.
    QVERIFY(!QFile::exists(second));
}

void TestOperation::cancelEndsTheRunningTool_data()
{
    QTest::addColumn<bool>("byClosing");
    QTest::addColumn<QString>("tool");
    // The marker "$0" is touched once the tool is ready for the signal. An ignored signal stays
    // ignored across exec: only the kill after the grace period ends that one.
    const QString ordinary = QStringLiteral("touch \"$0\"; exec sleep 120");
    // The trap is set before the marker is touched, so the signal cannot come too early. exec puts
    // sleep in the shell's own process; otherwise sleep would be a child that could outlive the
    // shell that was signalled.
    const QString deaf = QStringLiteral("trap '' TERM; touch \"$0\"; exec sleep 120");
    QTest::newRow("cancel") << false << ordinary;
    QTest::newRow("cancel, tool ignores SIGTERM") << false << deaf;
    QTest::newRow("close") << true << ordinary;
    QTest::newRow("close, tool ignores SIGTERM") << true << deaf;
}

void TestOperation::cancelEndsTheRunningTool()
{
    QFETCH(bool, byClosing);
    QFETCH(QString, tool);
    const auto operation = begin();
    const QString started = marker(QStringLiteral("started"));
    std::atomic<qint64> status{-1};
    operation->runInBackground([&, operation] {
        status = operation->runTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), tool, started}).status;
        // Reports a failure once the tool has ended, as a real stage would; its text "killed" is
        // what the log is searched for below.
        operation->dispatchFailure({FailureTitles::errorSigningCode,
            QStringLiteral("See the log for details."), QStringLiteral("killed")});
    });
    // Ending the run before the marker exists could hit the shell before its trap is in place, and
    // the deaf rows would then test nothing new.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 30000);
    if (byClosing)
        TestJobs::abandonForClose(*m_job);
    else
        TestJobs::doCancel(*m_job);
    // Well before the tool's own two minutes.
    QTRY_COMPARE_WITH_TIMEOUT(m_job->runningBackgroundTasks(), 0, 60000);
    QVERIFY(status.load() != 0);
    // The ending's own message, not the failure the ended tool caused.
    const QString expected = byClosing ? QStringLiteral("The window was closed while the job was running.")
                                       : QStringLiteral("Uploading of the app may not have been completed.");
    QVERIFY(m_job->contentsOfLog().contains(expected));
    QVERIFY(!m_job->contentsOfLog().contains(QStringLiteral("killed")));
}

void TestOperation::lateLinesAndStatusOfAnOldRunAreDropped()
{
    const QString oldLog = marker(QStringLiteral("old.txt"));
    const auto old = begin();
    QVERIFY(m_job->openLogFile(oldLog));
    TestJobs::doCancel(*m_job);

    const QString newLog = marker(QStringLiteral("new.txt"));
    const auto current = begin();
    QVERIFY(m_job->openLogFile(newLog));
    old->logString(QStringLiteral("from the old run"));
    old->changeStatus(JobContext::waitingStatus);
    current->logString(QStringLiteral("from the new run"));
    // The old run's line was sent before this one, so once the new line shows, the old one has had
    // its turn as well.
    QTRY_VERIFY(m_job->contentsOfLog().contains(QStringLiteral("from the new run")));

    QVERIFY(!m_job->contentsOfLog().contains(QStringLiteral("from the old run")));
    QCOMPARE(m_job->statusString(), JobContext::submittingStatus);
    // The file is checked apart from the log in memory, because a late line could reach one
    // without the other.
    QFile file(newLog);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("from the old run"));
}

void TestOperation::timerIsNotArmedForACancelledRun()
{
    const auto operation = begin();
    operation->armPollingTimer(60, [] {});
    TestJobs::doCancel(*m_job);
    QCoreApplication::processEvents();
    QVERIFY(!TestJobs::staplingTimer(*m_job));

    // One timer at most: arming again replaces it.
    const auto polling = begin();
    polling->armPollingTimer(60, [] {});
    polling->armPollingTimer(60, [] {});
    QTRY_VERIFY(TestJobs::staplingTimer(*m_job));
    // Counts every QTimer below the job, so another timer parented to the job would break this
    // check too.
    QCOMPARE(m_job->findChildren<QTimer *>().size(), 1);
}

void TestOperation::fetchingTheLogLeavesTheHeldCommand()
{
    auto command = std::make_shared<FakeScriptCommand>();
    m_job->setCurrentCommand(command);
    QVERIFY(begin());
    m_job->logErrorMain(QStringLiteral("a line"));
    QVERIFY(m_job->contentsOfLog().contains(QStringLiteral("a line")));
    // Neither reading the log nor clearing the status ends the run, so the script must go on
    // waiting for its answer.
    TestJobs::doClearStatus(*m_job);
    QCOMPARE(command->answers, 0);
    QVERIFY(m_job->isScripted());
}

void TestOperation::replacedCommandIsAnswered()
{
    auto first = std::make_shared<FakeScriptCommand>();
    auto second = std::make_shared<FakeScriptCommand>();
    m_job->setCurrentCommand(first);
    m_job->setCurrentCommand(second);
    QCOMPARE(first->answers, 1);
    QCOMPARE(first->errorNumber, std::optional(1118));
    QCOMPARE(second->answers, 0);
    QCOMPARE(m_job->currentCommand(), second.get());
}

void TestOperation::destroyedJobAnswersItsCommand()
{
    auto waiting = std::make_shared<FakeScriptCommand>();
    m_job->setCurrentCommand(waiting);
    QVERIFY(begin());
    // The test's own shared pointer keeps the command alive past the job, so its answer can still
    // be read.
    m_job.reset();
    QCOMPARE(waiting->answers, 1);
    QCOMPARE(waiting->errorNumber, std::optional(1118));
}

void TestOperation::successAnswersTheScriptAfterClearingTheFlags()
{
    auto command = std::make_shared<FakeScriptCommand>();
    m_job->setCurrentCommand(command);
    const auto operation = begin(OperationKind::SignOnly);
    m_job->setCanCancel(true);
    // Starts as true so that the check below fails if onResume is not called. The callback records
    // the job as the script would find it at the moment of the answer, which the state after
    // finishOperation could not show.
    bool busyWhenAnswered = true;
    QString statusWhenAnswered;
    command->onResume = [&] {
        busyWhenAnswered = m_job->isBusy() || m_job->isSubmitting() || m_job->canCancel();
        statusWhenAnswered = m_job->statusString();
    };
    m_job->finishOperation(*operation, QVariant(QStringLiteral("/signed/App.app")));
    QCOMPARE(command->answers, 1);
    QCOMPARE(command->result->toString(), QStringLiteral("/signed/App.app"));
    QVERIFY(!busyWhenAnswered);
    QCOMPARE(statusWhenAnswered, JobContext::submittingStatus); // "ready" comes after
    QCOMPARE(m_job->statusString(), JobContext::readyStatus);
    // An ended run cannot end again.
    m_job->finishOperation(*operation, QVariant(QStringLiteral("again")));
    QCOMPARE(command->answers, 1);
}

// The class with Q_OBJECT lives in this source file, so the moc output has to be included after
// it.
QTEST_MAIN(TestOperation)
#include "tst_operation.moc"
