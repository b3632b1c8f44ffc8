#pragma once

#include "job/FailureTitles.h"
#include "job/JobButtons.h"
#include "job/JobLog.h"
#include "job/Operation.h"
#include "job/StatusWords.h"
#include "platform/MainThread.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class ApplicationContext;
class JobClock;
struct DocumentDefaultValues;
class JobWindow;
class NotaryClient;
class ScriptCommand;
class TavoTaskMaster;
class WindowValues;

// One job: the controller of one job window, without widgets. It owns the values the window shows
// (WindowValues, JobButtons), the job's flags and status word, its log, its script command and its
// tool runner. The window binds to the values, writes the user's edits back, and implements
// JobWindow for what only it can do.
//
// Threads: the object lives on the main thread, and so do the window's values (workflows copy what
// they need before going to the background). The flags, the status word, the item locations and
// the log may be used from any thread; their change signals are always emitted on the main thread.
//
// Lifetime: a job outlives its window while background work runs, which starts only through
// runInBackground(). Whoever ends the job calls releaseWhenIdle() instead of deleting it; the job
// deletes itself once its last background task has ended, so no task can see a destroyed job.
class MainWinController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString uniqueID READ uniqueID CONSTANT)
    Q_PROPERTY(QTextDocument *statusTextView READ statusTextView CONSTANT)
    Q_PROPERTY(bool progressRunning READ progressRunning NOTIFY progressRunningChanged)
    Q_PROPERTY(QString statusString READ statusString NOTIFY statusStringChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY isPollingChanged)
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY canCancelChanged)
    Q_PROPERTY(uint lastAction READ lastAction WRITE setLastAction NOTIFY lastActionChanged)

public:
    using ButtonAction = JobButtons::ButtonAction;
    // lastAction values: what the do-again item repeats.
    static constexpr uint noAction = 0, submitAction = 1, stapleOnlyAction = 2, signOnlyAction = 3;

    // The status words (the four busy ones defined with the job).
    static constexpr const QString &readyStatus = StatusWords::ready;
    static constexpr const QString &interactingStatus = StatusWords::interacting;
    static const QString submittingStatus, waitingStatus, staplingStatus, fetchingStatus;

    // A new uniqueID, "ready", no skip paths, all flags off, a one-page history, lastAction 0.
    // The context must outlive the job.
    explicit MainWinController(ApplicationContext &context, QObject *parent = nullptr);
    ~MainWinController() override;

    // --- links -----------------------------------------------------------------------------
    QString uniqueID() const;
    ApplicationContext &appDelegate() const;
    // The window, non-owning; the window sets nullptr when it goes. Absent: no sheets are shown.
    JobWindow *window() const;
    void setWindow(JobWindow *window);
    QString altoolPath() const;
    bool hasOwnTaskRunner() const;
    // ownTaskRunner when present, else the application's taskMaster / uploadTaskMaster.
    TavoTaskMaster &taskRunner() const;
    TavoTaskMaster &uploadTaskRunner() const;
    // How the job reaches the notary service: the client of the current run's service (of the
    // configured service between runs), unless a test replaced it. Any thread.
    NotaryClient &notaryClient() const;
    // Replaces the client for every service; main thread, while idle.
    void setNotaryClient(std::unique_ptr<NotaryClient> client);
    // What the polling and retry waits are timed by (the system's unless replaced; outlives the job).
    JobClock &clock() const;
    void setClock(JobClock &clock);

    // Fills the window's values from the document defaults and the application (main thread).
    // A job made while the application is launching takes the identities and altool's version
    // again once they have arrived.
    void windowDidLoad();
    // The application is still reading what runs depend on (the identities, altool's version):
    // no run starts until it has.
    bool awaitsLaunch() const;
    // Main thread: the values saved as document defaults, and the action saving them after "Set".
    DocumentDefaultValues documentDefaultValues() const;
    void doSetDocumentDefaults();

    // --- status and flags (any thread) ------------------------------------------------------
    QString statusString() const;
    // Does nothing for an absent or unchanged word; otherwise stores it and posts the display.
    void changeStatus(const std::optional<QString> &word);
    bool isBusy() const;
    void setIsBusy(bool on);
    bool isSubmitting() const;
    void setIsSubmitting(bool on);
    bool isPolling() const;
    void setIsPolling(bool on);
    bool canCancel() const;
    void setCanCancel(bool on);
    // The user cancelled the current operation (a view of its state; false without one).
    bool cancelPressed() const;
    void setCancelPressed(bool on);
    // A script command is held: waiting to start its operation or carried by the current one.
    bool isScripted() const;
    bool suppressDialogs() const;
    void setSuppressDialogs(bool on);
    // The current operation writes the submission log file.
    bool loggingToFile() const;
    uint infoFailureCount() const;
    void setInfoFailureCount(uint count);
    uint info239FailureCount() const;
    void setInfo239FailureCount(uint count);
    bool progressRunning() const;
    // Starts or stops the spinner (any thread; shown on the main thread).
    void setProgressRunning(bool running);

    // --- item locations (any thread) --------------------------------------------------------
    QUrl originalAppletURL() const;
    void setOriginalAppletURL(const QUrl &url);
    QString originalFileName() const;
    void setOriginalFileName(const QString &name);
    QUrl appletURL() const;
    void setAppletURL(const QUrl &url);
    QString submitFilePath() const;
    void setSubmitFilePath(const QString &path);

    // --- plain fields (main thread) ---------------------------------------------------------
    QUrl extraEntitlementsURL() const;
    void setExtraEntitlementsURL(const QUrl &url);
    QStringList skipPaths() const;
    void setSkipPaths(const QStringList &paths);
    uint lastAction() const;
    void setLastAction(uint action);
    // The armed polling timer (main thread); at most one per job, armed by its operation.
    QTimer *staplingTimer() const;
    // Stops and drops the armed timer, if any.
    void stopStaplingTimer();

    // --- script command (main thread) -------------------------------------------------------
    // The held command: the one waiting for its operation, else the current operation's.
    ScriptCommand *currentCommand() const;
    // Holds the command for the next operation. One already held is answered first ("Process
    // Cancelled"): a command is always answered exactly once.
    void setCurrentCommand(std::shared_ptr<ScriptCommand> command);
    // Answers the held command, if any, exactly once, then forgets it.
    void resumeCurrentCommand(const std::optional<QVariant> &result);
    // The same with an error number, text and optional 'from' text set first.
    void failCurrentCommand(int errorNumber, const QString &errorString,
        const std::optional<QString> &offendingObject = std::nullopt);

    // --- log (any thread unless stated) -----------------------------------------------------
    QTextDocument *statusTextView() const;
    JobLog &log();
    void logString(const QString &message);
    void logString(const QString &message, bool isError);
    void logError(const QString &message);
    void logBoldString(const QString &message);
    void logErrorMain(const QString &message); // main thread: appends at once
    void logToFile(const QString &message);
    // Opens (creating if needed) the submission log file for appending; false with the reason.
    Result<void> openLogFile(const QString &path);
    // Waits for a write in progress, then closes and forgets the file.
    void closeLogFile();
    bool isLogFileOpen() const;
    // Main thread: the log's text exactly as logged; the fetch-log command answers with it.
    QString contentsOfLog() const;
    // Main thread: empties the log view (Clear Status).
    void clearLog();
    void doClearStatus() { clearLog(); }

    // --- operations (main thread unless stated) ---------------------------------------------
    // The job's inputs as the window and the settings hold them now.
    OperationInputs snapshotInputs() const;
    // Starts a run; nullptr while the previous run still has background work or the application
    // is launching. The run takes the held
    // script command and the next token, old cancel marks of this job are forgotten on both runners,
    // isBusy is set (and isSubmitting for a submission or sign only) with the given status word.
    std::shared_ptr<Operation> beginOperation(
        OperationKind kind, const QString &status, OperationInputs inputs);
    std::shared_ptr<Operation> currentOperation() const;
    // Any thread: the token of the current operation (0 before the first).
    quint64 currentToken() const;
    // Any thread: changes the status only while the operation is current and has not ended.
    void changeStatusFor(const Operation &operation, const QString &word);
    // Ends a run that did not fail: flags cleared, log file closed, the held script command answered
    // with result (or none), then "ready". Nothing for a run that is not current or has ended.
    void finishOperation(Operation &operation, const std::optional<QVariant> &scriptResult);
    // Main thread, the failure ending of the current operation: the error logged, the log file closed,
    // the flags cleared, a waiting script answered with the numbered error, the alert unless
    // dialogs are suppressed, the job idle.
    void finalAlertOrMessage(const Failure &failure);
    // The same, with the alert's buttons (the first is the default) and what follows the answer.
    void finalAlertOrMessage(
        const Failure &failure, const QStringList &buttons, std::function<void(int chosenButton)> onEnd);
    void finalAlertOrMessage(const FailureTitle &title, const QString &text, const QString &logError);
    // Any thread: the current operation's dispatched failure (Operation::dispatchFailure).
    void dispatchFinalAlertOrMessage(const FailureTitle &title, const QString &text, const QString &logError);
    // Main thread, for Operation: a dispatched failure arrives.
    void endWithDispatchedFailure(Operation &operation, const Failure &failure);
    // Main thread, for Operation: arms the single polling timer for the run.
    void armPollingTimerFor(Operation &operation, double delaySeconds, const std::function<void()> &onFire);
    // Main thread: Cancel: the polling timer stopped, the run's tools ended, the run ended with
    // "Process Cancelled".
    void doCancel();
    // Main thread: the user chose "Close" on a busy job. Stops the polling timer, ends the job's
    // tool runs and answers a waiting script with "Process Cancelled". A run that is stapling is
    // not ended: it finishes on its own, without sheets, and only the script's wait ends.
    void abandonForClose();
    // Quitting: ends the job's running tool and refuses every later run on its own runner.
    void shutDownRunners();
    // Main thread: a window prepared for one item (opened with the application, or by a script):
    // the item shown, the title set, the identity selected when given, direct-submit mode entered.
    void prepareForDirectSubmit(const QUrl &item, const std::optional<QString> &identity);
    void cancelDirectSubmitUI(); // leaves direct-submit mode

    // --- sheets (main thread) ---------------------------------------------------------------
    // "interacting" while a sheet shows; the word found is given back to endInteraction(), which
    // restores it for a busy job (unless the work changed it meanwhile) and makes an idle one "ready".
    QString beginInteraction();
    void endInteraction(const QString &foundStatus);
    // A sheet on the window with the status handled so (no window: onEnd, which may be empty, runs
    // at once with the last button).
    void showSheet(const QString &title, const QString &text, const QStringList &buttons,
        std::function<void(int chosenButton)> onEnd);
    // The disk-image help sheet.
    void doDropDMGHelp();

    // --- workflows: entry points (main thread), each defined beside its workflow ----------------
    // Submission (SubmitWorkflow.cpp).
    void doSubmit();
    void doDirectSubmit();
    void scriptedSubmit(const QUrl &item);
    void doSubmitAgain();
    void doCancelDirectSubmit();
    // Sign only (SignOnlyWorkflow.cpp) and the extra entitlements (Entitlements.cpp).
    void doSignOnly();
    void doSignAgain();
    void scriptedSignOnly(const QUrl &item);
    void doExtraEntitlements();
    void doExtraEntitlementsHelp();
    // Staple only (StapleOnlyWorkflow.cpp).
    void doStapleOnly();
    void doStapleAgain();
    void scriptedStapleOnly(const QUrl &item);

    // A submission still in progress at Apple, by its id from the ledger (SubmissionResume.cpp).
    void scriptedResume(const QString &submissionID);

    // Look-ups: request info (RequestInfoWorkflow.cpp), history (HistoryWorkflow.cpp), provider
    // short names (ProvidersWorkflow.cpp).
    void doInfoForUUIDInFile();
    void doInfoForUUIDOnClipboard();
    void doInfoForUUIDOfLastUpload();
    void doFetchHistory();
    // A script's request for one page (the command is held and suppressDialogs set).
    void fetchHistory(const std::optional<qint64> &pageToFetch, bool xmlOutput);
    void doListProviderShortnames();
    void doAppPassHelp();
    void doTeamProviderHelp();

    // --- background work --------------------------------------------------------------------
    // Runs task on the shared background pool; the job stays alive until it has ended.
    // Workflows use Operation::runInBackground, which goes through here.
    void runInBackground(std::function<void()> task);
    int runningBackgroundTasks() const;
    // Deletes the job now when no background task runs, else as soon as the last one ends.
    void releaseWhenIdle();

    // --- the window's values and buttons (main thread) ----------------------------------------
    WindowValues &values();
    const WindowValues &values() const;
    JobButtons &buttons();
    const JobButtons &buttons() const;

signals:
    void extraEntitlementsURLChanged();
    void progressRunningChanged();
    void statusStringChanged(const QString &status);
    void isBusyChanged();
    void isSubmittingChanged();
    void isPollingChanged();
    void canCancelChanged();
    void lastActionChanged();
    // A line reached the end of the log view: keep the end visible.
    void logAppended();

private:
    // Every ending clears isBusy, isSubmitting, isPolling, canCancel, suppressDialogs and the spinner.
    void endOperationFlags();
    // Entering direct-submit mode.
    void prepareDirectSubmitUI();
    void followDropDMGConfigNames();
    // The identity menu from the application's list, with the saved default chosen.
    void loadIdentities(const DocumentDefaultValues &saved);
    // The job's own runner (altool 4 and later) and the Choose... button.
    void followAltoolVersion();
    void announceStatus();
    // Marks the operation ended under the status lock (see changeStatusFor).
    void endOperation(Operation &operation);
    void backgroundTaskEnded();
    void answerHeldCommandCancelled(const QString &text);
    // The current run has gone on to stapling and has not ended.
    bool isStaplingRun() const;
    void presentSheet(const QString &foundStatus, const QString &title, const QString &text,
        const QStringList &buttons, std::function<void(int chosenButton)> onEnd);
    struct Members;
    const std::unique_ptr<Members> d;
};
