/*
 * Tests how a job ends: finalAlertOrMessage() has to log the error in red, answer a waiting script
 * command, show or suppress a sheet, and leave the job's status and flags ready for new work. The
 * tests drive a MainWinController against a fake window, command and settings that init() builds
 * afresh, then read what those fakes recorded. Further tests reach the same ending through the
 * event queue or a worker thread, check which status an ordinary sheet leaves behind, and close a
 * job while its tool is still running.
 */
#include "JobTestDoubles.h"
#include "job/MainWinController.h"
#include "job/Operation.h"
#include "tasks/TavoTaskMaster.h"

#include <QColor>
#include <QFile>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>

#include <memory>

// Lets a FailureTitle be stored in a QVariant, which addColumn() and QFETCH rely on. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(FailureTitle)

namespace {

// This text matters beyond display: the rows below that pass it get the log error into the
// script's answer, while the rows with another text get that text instead.
const QString seeTheLog = QStringLiteral("See the log for details.");

// toPlainText() turns non-breaking spaces into ordinary ones, so this suits searches for plain
// words. Where exact characters count, the test reads contentsOfLog() instead.
QString logText(const MainWinController &job)
{
    return job.statusTextView()->toPlainText();
}

// The log view's lines written in red (the error lines), one per line.
QString redLines(const MainWinController &job)
{
    QStringList lines;
    const QTextDocument &document = *job.statusTextView();
    // A block is one line of the view and a fragment is a run of text in one format, so a line
    // that mixes colours contributes just its red part. Lines without red are left out, which lets
    // a test tell an error from ordinary log text with the same words.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString red;
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().foreground().color() == QColor(Qt::red))
                red += fragment.fragment().text();
        }
        if (!red.isEmpty())
            lines.append(red);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestFinalMessage : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scriptErrorText_data();
    void scriptErrorText();
    void scriptedWithDialogsAnswersAndShowsTheSheet();
    void suppressedAndNotScriptedEndsSilentlyButReady();
    void endsTheOperation();
    void closesTheLogFileAfterLoggingTheError();
    void cancelSwallowsOneDispatchedFailure();
    void dispatchFromABackgroundThread();
    void commandIsAnsweredOnlyOnce();
    void contentsOfLogAnswersWithThePlainText();
    void sheetGivesBackTheStatusItFound_data();
    void sheetGivesBackTheStatusItFound();
    void dropDMGHelp();
    void closingABusyJobEndsItsToolAndAnswersTheScript();

private:
    void startScripted(bool suppressDialogs);

    // The job is built on the context, and the context on the settings store, so these are created
    // from the top down and cleanup() releases them in the opposite direction.
    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    std::unique_ptr<MainWinController> m_job;
    std::unique_ptr<FakeJobWindow> m_window;
    // Shared because the job is handed the command too. The test keeps its own reference so it can
    // still read the answer after the job has let go of the command.
    std::shared_ptr<FakeScriptCommand> m_command;
};

// Qt Test runs this before each test function and before each data row, so no flag, log line or
// answer carries over from one row to the next.
void TestFinalMessage::init()
{
    m_defaults = std::make_unique<TestDefaults>();
    m_context = std::make_unique<TestContext>(m_defaults->store);
    m_job = std::make_unique<MainWinController>(*m_context);
    m_window = std::make_unique<FakeJobWindow>();
    m_job->setWindow(m_window.get());
    m_command = std::make_shared<FakeScriptCommand>();
}

void TestFinalMessage::cleanup()
{
    // The job goes first because it was given the window's raw pointer and a reference to the
    // context; releasing either before it would leave the job pointing at a destroyed object.
    m_job.reset();
    m_window.reset();
    m_context.reset();
    m_defaults.reset();
}

// Puts the job in the state of a running, scripted submission. The command is attached before the
// operation begins, so the job is already scripted when its work starts.
void TestFinalMessage::startScripted(bool suppressDialogs)
{
    m_job->setCurrentCommand(m_command);
    m_job->setSuppressDialogs(suppressDialogs);
    QVERIFY(m_job->beginOperation(OperationKind::Submit, MainWinController::submittingStatus, {}));
}

void TestFinalMessage::scriptErrorText_data()
{
    QTest::addColumn<FailureTitle>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logError");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("errorString");
    QTest::addColumn<std::optional<QString>>("offending");

    const FailureTitle title = FailureTitles::errorSigningCode;
    // The two lengths sit on either side of the limit: a log error of up to 1499 characters fits
    // into the error string, and from 1500 on it is moved to the offending object.
    const QString short1499(1499, QLatin1Char('a'));
    const QString long1500(1500, QLatin1Char('b'));
    const QString fromText =
        QStringLiteral("Error Signing Code: See the 'from' parameter for detailed error message.");

    QTest::newRow("1499 characters travel in the text")
        << title << seeTheLog << short1499 << 1110 << QStringLiteral("Error Signing Code: ") + short1499
        << std::optional<QString>();
    // Here the error string just points to the 'from' parameter, and the complete 1500 characters
    // arrive in offendingObject.
    QTest::newRow("1500 characters travel as the offending object")
        << title << seeTheLog << long1500 << 1110 << fromText << std::optional(long1500);
    // The length limit plays no part here. The caller's own text goes to the script, so the
    // 1500-character log error is neither quoted nor attached, though the test still expects it in
    // the log.
    QTest::newRow("another text is used, however long the log error")
        << FailureTitles::missingAppleID << QStringLiteral("You need to enter your Apple ID.") << long1500
        << 1100 << QStringLiteral("Missing Apple ID: You need to enter your Apple ID.")
        << std::optional<QString>();
    // Such a title still yields a complete answer: its words open the error string as usual and
    // the error number is 7.
    QTest::newRow("a title outside the numbered table")
        << FailureTitles::installerIdentityNotFound << QStringLiteral("Packages require it.")
        << QStringLiteral("x") << 7 << QStringLiteral("Installer Identity Not Found: Packages require it.")
        << std::optional<QString>();
}

void TestFinalMessage::scriptErrorText()
{
    QFETCH(FailureTitle, title);
    QFETCH(QString, text);
    QFETCH(QString, logError);
    QFETCH(int, number);
    QFETCH(QString, errorString);
    QFETCH(std::optional<QString>, offending);

    startScripted(true);
    m_job->finalAlertOrMessage(title, text, logError);

    QCOMPARE(m_command->answers, 1);
    // The expected number is wrapped in an optional so both sides have the same type; a command
    // that received no number then fails the comparison.
    QCOMPARE(m_command->errorNumber, std::optional(number));
    QCOMPARE(m_command->errorString, std::optional(errorString));
    QCOMPARE(m_command->offendingObject, offending);
    QVERIFY(!m_command->result.has_value());
    // Whatever form the script's answer took, the full log error has to be in the red lines. The
    // test uses contains() because a logged line carries a prefix before the message.
    QVERIFY(redLines(*m_job).contains(logError));
    QVERIFY(m_window->sheets.isEmpty());
}

void TestFinalMessage::scriptedWithDialogsAnswersAndShowsTheSheet()
{
    startScripted(false);
    m_job->finalAlertOrMessage(FailureTitles::cannotContinue, seeTheLog, QStringLiteral("altool said no"));

    // The command is answered while the sheet is still open, so a script does not have to wait for
    // someone to click. By then the job is no longer scripted, and its status stays at interacting
    // until the sheet is answered.
    QCOMPARE(m_command->answers, 1);
    QCOMPARE(m_command->errorNumber, std::optional(1103));
    QCOMPARE(m_window->sheets.size(), 1);
    QCOMPARE(m_window->sheets[0].title, QStringLiteral("Cannot Continue"));
    QCOMPARE(m_window->sheets[0].text, seeTheLog);
    QVERIFY(m_window->sheets[0].buttons.isEmpty()); // the single default button
    QCOMPARE(m_job->statusString(), MainWinController::interactingStatus);
    QVERIFY(!m_job->isScripted());
    QCOMPARE(m_job->currentCommand(), nullptr);

    m_window->answer(0);
    QCOMPARE(m_job->statusString(), MainWinController::readyStatus);
}

void TestFinalMessage::suppressedAndNotScriptedEndsSilentlyButReady()
{
    // A busy job with dialogs suppressed but no command has neither a script to answer nor a sheet
    // to show, so the red log line is the one trace of the failure.
    m_job->setIsBusy(true);
    m_job->setSuppressDialogs(true);
    m_job->changeStatus(MainWinController::staplingStatus);
    m_job->finalAlertOrMessage(
        FailureTitles::staplingFailed, seeTheLog, QStringLiteral("Error 65 in stapler."));

    QVERIFY(m_window->sheets.isEmpty());
    QVERIFY(redLines(*m_job).contains(QStringLiteral("Error 65 in stapler.")));
    // Nothing else would ever take the job out of the failed stage's word.
    QCOMPARE(m_job->statusString(), MainWinController::readyStatus);
}

void TestFinalMessage::endsTheOperation()
{
    // The fake window answers the sheet as soon as it is shown, so the status is back to ready by
    // the time finalAlertOrMessage() returns and no answer() call is needed.
    m_window->answerAtOnce = true;
    // The busy, submitting, polling, cancel and progress flags are all raised first; otherwise the
    // checks below would pass even if the ending cleared nothing.
    m_job->setIsBusy(true);
    m_job->setIsSubmitting(true);
    m_job->setIsPolling(true);
    m_job->setCanCancel(true);
    m_job->setProgressRunning(true);
    m_job->setSuppressDialogs(false);
    m_job->changeStatus(MainWinController::waitingStatus);

    m_job->finalAlertOrMessage(FailureTitles::notarizationFailed, seeTheLog, QStringLiteral("invalid"));

    QVERIFY(!m_job->isBusy());
    QVERIFY(!m_job->isSubmitting());
    QVERIFY(!m_job->isPolling());
    QVERIFY(!m_job->canCancel());
    QVERIFY(!m_job->isScripted());
    QVERIFY(!m_job->suppressDialogs());
    QVERIFY(!m_job->progressRunning());
    QCOMPARE(m_window->sheets.size(), 1);
    QCOMPARE(m_job->statusString(), MainWinController::readyStatus);
}

void TestFinalMessage::closesTheLogFileAfterLoggingTheError()
{
    const QString path = m_defaults->dir.filePath(QStringLiteral("Submission Log.txt"));
    QVERIFY(m_job->openLogFile(path));
    m_job->setSuppressDialogs(true);
    m_job->finalAlertOrMessage(FailureTitles::errorMakingArchive, seeTheLog, QStringLiteral("ditto failed"));
    QVERIFY(!m_job->isLogFileOpen());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The error has to be the last thing in the file, which shows it was written before the file
    // was closed. The text before the colon is left unchecked.
    QVERIFY(file.readAll().endsWith(": ditto failed\n"));

    // A later final message, with the file gone, still shows its red line.
    m_job->finalAlertOrMessage(FailureTitles::errorMakingArchive, seeTheLog, QStringLiteral("second"));
    QVERIFY(redLines(*m_job).contains(QStringLiteral("second")));
}

void TestFinalMessage::cancelSwallowsOneDispatchedFailure()
{
    startScripted(false);
    // A pressed cancel makes the tool's failure expected, so the next dispatched failure is
    // dropped and the flag is used up with it: no sheet, no log line and no answer to the script.
    m_job->setCancelPressed(true);
    m_job->dispatchFinalAlertOrMessage(FailureTitles::errorSigningCode, seeTheLog, QStringLiteral("killed"));
    // The dispatched call is handled by the event loop, which QTRY_VERIFY keeps running until the
    // flag clears. The extra processEvents() gives a sheet queued behind it the chance to appear
    // before the test asserts that there is none.
    QTRY_VERIFY(!m_job->cancelPressed());
    QCoreApplication::processEvents();
    QVERIFY(m_window->sheets.isEmpty());
    QCOMPARE(m_command->answers, 0);
    QVERIFY(!logText(*m_job).contains(QStringLiteral("killed")));

    // The same title now gets through, because the flag covered one failure. The command was left
    // unanswered by the dropped one, so this failure is its first answer.
    m_job->dispatchFinalAlertOrMessage(FailureTitles::errorSigningCode, seeTheLog, QStringLiteral("real"));
    QTRY_COMPARE(m_window->sheets.size(), 1);
    QCOMPARE(m_command->answers, 1);
    QCOMPARE(m_command->errorNumber, std::optional(1110));
    QVERIFY(redLines(*m_job).contains(QStringLiteral("real")));
}

void TestFinalMessage::dispatchFromABackgroundThread()
{
    std::unique_ptr<QThread> worker(QThread::create([this] {
        m_job->dispatchFinalAlertOrMessage(
            FailureTitles::failedToRetrieveInfo, seeTheLog, QStringLiteral("239"));
    }));
    worker->start();
    // The main thread is blocked here and handles no events, so the dispatch has to return without
    // waiting for it. The sheet can appear only afterwards, once QTRY_COMPARE runs the event loop.
    QVERIFY(worker->wait(30000));
    QTRY_COMPARE(m_window->sheets.size(), 1);
    QCOMPARE(m_window->sheets[0].title, QStringLiteral("Failed to Retrieve Info"));
}

void TestFinalMessage::commandIsAnsweredOnlyOnce()
{
    startScripted(true);
    m_job->finalAlertOrMessage(FailureTitles::cannotContinue, seeTheLog, QStringLiteral("first"));
    QCOMPARE(m_command->answers, 1);

    // Later endings cannot answer the command again.
    m_job->finalAlertOrMessage(FailureTitles::staplingFailed, seeTheLog, QStringLiteral("second"));
    // A late success is ignored just like the second failure: the count stays at 1 and the number
    // stays 1103, from the first ending.
    m_job->resumeCurrentCommand(QVariant(QStringLiteral("late")));
    QCOMPARE(m_command->answers, 1);
    QCOMPARE(m_command->errorNumber, std::optional(1103));
    QVERIFY(!m_job->isScripted());
}

void TestFinalMessage::contentsOfLogAnswersWithThePlainText()
{
    // Non-breaking spaces and CR LF survive as logged.
    m_job->logErrorMain(QStringLiteral("one\u00a0two"));
    m_job->logErrorMain(QStringLiteral("three\r\nfour"));
    const QString text = m_job->contentsOfLog();
    QVERIFY(text.contains(QStringLiteral(": one\u00a0two\n")));
    QVERIFY(text.endsWith(QStringLiteral(": three\r\nfour\n")));
    // Three line feeds: one ends the first entry, one belongs to the CR LF inside the second, and
    // one ends the second. An added blank line or a split entry would change the count.
    QCOMPARE(text.count(QLatin1Char('\n')), 3);
}

// Each row gives the status before the sheet, whether the job is busy when the sheet is answered,
// a status set while it is open, and the status expected afterwards. A status set meanwhile wins;
// otherwise a busy job gets its old word back, and a job that is no longer busy goes to ready,
// unless it was already interacting.
void TestFinalMessage::sheetGivesBackTheStatusItFound_data()
{
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("busyAtEnd");
    QTest::addColumn<QString>("changedDuringSheet");
    QTest::addColumn<QString>("expected");

    // Left empty, so the test skips the change of status while the sheet is open.
    const QString none;
    QTest::newRow("idle job") << MainWinController::readyStatus << false << none
                              << MainWinController::readyStatus;
    QTest::newRow("busy job keeps its word")
        << MainWinController::submittingStatus << true << none << MainWinController::submittingStatus;
    QTest::newRow("polling job keeps its word")
        << MainWinController::waitingStatus << true << none << MainWinController::waitingStatus;
    QTest::newRow("the work moved on meanwhile")
        << MainWinController::submittingStatus << true << MainWinController::waitingStatus
        << MainWinController::waitingStatus;
    // Giving back the fetching status here would leave a finished job looking as if it were still
    // at work, so the sheet falls back to ready.
    QTest::newRow("the work ended meanwhile")
        << MainWinController::fetchingStatus << false << none << MainWinController::readyStatus;
    QTest::newRow("direct-submit mode stays interacting")
        << MainWinController::interactingStatus << false << none << MainWinController::interactingStatus;
}

void TestFinalMessage::sheetGivesBackTheStatusItFound()
{
    QFETCH(QString, found);
    QFETCH(bool, busyAtEnd);
    QFETCH(QString, changedDuringSheet);
    QFETCH(QString, expected);

    m_job->changeStatus(found);
    // Ready and interacting are the two statuses in these rows that belong to an idle job, so the
    // busy flag follows from the status found.
    m_job->setIsBusy(
        found != MainWinController::readyStatus && found != MainWinController::interactingStatus);
    // Starts at -1 so that a callback that never ran cannot be mistaken for button 0. The callback
    // writes to this local by reference, so the sheet has to be answered before the test returns.
    int chosen = -1;
    m_job->showSheet(QStringLiteral("Continue Closing?"), QStringLiteral("This window is busy."),
        {QStringLiteral("Cancel"), QStringLiteral("Close")}, [&chosen](int button) { chosen = button; });
    QCOMPARE(m_job->statusString(), MainWinController::interactingStatus);

    m_job->setIsBusy(busyAtEnd);
    if (!changedDuringSheet.isEmpty())
        m_job->changeStatus(changedDuringSheet);
    m_window->answer(1);
    QCOMPARE(chosen, 1);
    QCOMPARE(m_job->statusString(), expected);
}

void TestFinalMessage::dropDMGHelp()
{
    m_job->doDropDMGHelp();
    QCOMPARE(m_job->statusString(), MainWinController::interactingStatus);
    // An edit in progress is ended once when the help opens, while the focus moves to a field only
    // after the sheet has been answered.
    QCOMPARE(m_window->editsEnded, 1);
    QCOMPARE(m_window->sheets.size(), 1);
    QCOMPARE(m_window->sheets[0].title, QStringLiteral("Disk Image Options"));
    // The whole help text is compared, so a change of wording has to be made here as well.
    // Adjacent literals join without a separator, which is why the pieces carry their own trailing
    // spaces.
    QCOMPARE(m_window->sheets[0].text,
        QStringLiteral(
            "When submitting other than a disk image file, Kestrane can either upload a .zip version of the "
            "file "
            "after signing it, and then staple the signed file, or it can upload a locked disk image of the "
            "file, and then staple that disk image ready for distribution.\n\nIf you choose to create a disk "
            "image and you have the application DropDMG.app installed, you can choose a DropDMG "
            "configuration "
            "to be used. This allows you greater control over the arrangement and contents of the disk "
            "image.\n\nOtherwise Kestrane will create a disk image containing just the submitted "
            "file.\n\nThe "
            "notarization process only accepts read-only Mac .dmg files, so if you choose a DropDMG "
            "configuration that specifies an incompatible format, notarization will fail."));
    QVERIFY(m_window->focused.isEmpty());

    m_window->answer(0);
    QCOMPARE(m_window->focused, QStringList{QStringLiteral("providerNameField")});
    QCOMPARE(m_job->statusString(), MainWinController::readyStatus);
}

void TestFinalMessage::closingABusyJobEndsItsToolAndAnswersTheScript()
{
    startScripted(false);
    const QString started = m_defaults->dir.filePath(QStringLiteral("started"));
    // Shared with the background task by reference, so the test has to wait for that task to
    // finish before this local goes out of scope.
    std::atomic<qint64> status{-1};
    m_job->runInBackground([this, started, &status] {
        // The argument after the -c text becomes $0, so the path reaches touch without being
        // pasted into the script. exec replaces the shell with sleep, leaving a single process to
        // end.
        const QStringList script{
            QStringLiteral("-c"), QStringLiteral("touch \"$0\"; exec sleep 120"), started};
        status = m_job->taskRunner().runTool(QStringLiteral("/bin/sh"), script, m_job->uniqueID()).status;
        m_job->dispatchFinalAlertOrMessage(
            FailureTitles::errorSigningCode, seeTheLog, QStringLiteral("killed"));
    });
    // The file appears once the tool is really running. Closing earlier could end the job before
    // there was a process to stop.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 30000);

    // The job is detached from the window before the window is destroyed, so the close has to work
    // without one, and the script is answered with no sheet.
    m_job->setWindow(nullptr);
    m_window.reset();
    m_job->abandonForClose();

    // Checked without running the event loop: abandonForClose() answers the command itself and
    // does not leave that to the failure the ended tool will dispatch.
    QCOMPARE(m_command->answers, 1);
    QCOMPARE(m_command->errorNumber, std::optional(1118));
    QCOMPARE(m_command->errorString,
        std::optional(QStringLiteral("Process Cancelled: The window was closed while the job was running.")));
    // Well before the tool's own two minutes.
    QTRY_COMPARE_WITH_TIMEOUT(m_job->runningBackgroundTasks(), 0, 60000);
    // Zero would mean that the sleep had run to its normal end instead of being stopped.
    QVERIFY(status.load() != 0);
    // The failure the ended tool caused was swallowed.
    QVERIFY(!redLines(*m_job).contains(QStringLiteral("killed")));
    QCOMPARE(m_command->answers, 1);
}

// Supplies main() with an application object, which the queued calls need. The moc file is
// included because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestFinalMessage)
#include "tst_finalmessage.moc"
