#pragma once

#include "job/JobButtons.h"
#include "job/JobContext.h"
#include "job/JobLog.h"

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
struct DocumentDefaultValues;
class JobClock;
class JobWindow;
class NotaryClient;
class ScriptCommand;
class TavoTaskMaster;
class WindowValues;

// One job: the controller of one job window, without widgets. It owns the values the window shows
// (WindowValues, JobButtons), the job's flags and status word, its log, its script command and its
// tool runner. Workflows, stages and operations see it as its JobContext (where the functions
// marked override are described); the window and scripts see this class: its properties, signals
// and entry points. The window binds to the values, writes the user's edits back, and implements
// JobWindow for what only it can do.
//
// Threads: the object lives on the main thread, and so do the window's values (workflows copy what
// they need before going to the background). The flags, the status word, the item locations and
// the log may be used from any thread; their change signals are always emitted on the main thread.
//
// Lifetime: a job outlives its window while background work runs, which starts only through
// runInBackground(). Whoever ends the job calls releaseWhenIdle() instead of deleting it; the job
// deletes itself once its last background task has ended, so no task can see a destroyed job.
class MainWinController final : public JobContext {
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

    // A new uniqueID, "ready", no skip paths, all flags off, a one-page history, lastAction 0.
    // The context must outlive the job.
    explicit MainWinController(ApplicationContext &context, QObject *parent = nullptr);
    ~MainWinController() override;

    // --- links (JobContext's, and the window's side) --------------------------------------------
    QString uniqueID() const override;
    ApplicationContext &appDelegate() const override;
    JobWindow *window() const override;
    // The window sets nullptr when it goes.
    void setWindow(JobWindow *window);
    QString altoolPath() const override;
    bool hasOwnTaskRunner() const;
    TavoTaskMaster &taskRunner() const override;
    TavoTaskMaster &uploadTaskRunner() const override;
    NotaryClient &notaryClient() const override;
    // Replaces the client for every service; main thread, while idle.
    void setNotaryClient(std::unique_ptr<NotaryClient> client);
    NotaryService serviceChoice() const override;
    bool hasOwnServiceChoice() const;
    void setServiceChoice(NotaryService service) override;
    // The client the choice means on this computer now (Automatic resolved). Any thread.
    NotaryService resolvedService() const override;
    NotaryTools notaryTools() const;
    JobClock &clock() const override;
    // Replaces the system's clock (outlives the job).
    void setClock(JobClock &clock);

    void windowDidLoad() override;
    // The application is still reading what runs depend on (the identities, altool's version):
    // no run starts until it has.
    bool awaitsLaunch() const;
    // Main thread: the window's values saved as document defaults after "Set".
    void doSetDocumentDefaults();

    // --- status and flags (any thread) ------------------------------------------------------
    QString statusString() const override;
    void changeStatus(const std::optional<QString> &word) override;
    bool isBusy() const override;
    void setIsBusy(bool on);
    bool isSubmitting() const override;
    void setIsSubmitting(bool on) override;
    bool isPolling() const override;
    void setIsPolling(bool on) override;
    bool canCancel() const override;
    void setCanCancel(bool on) override;
    // The user cancelled the current operation (a view of its state; false without one).
    bool cancelPressed() const;
    void setCancelPressed(bool on);
    bool isScripted() const override;
    bool suppressDialogs() const override;
    void setSuppressDialogs(bool on) override;
    // The current operation writes the submission log file.
    bool loggingToFile() const;
    uint infoFailureCount() const override;
    void setInfoFailureCount(uint count) override;
    uint info239FailureCount() const override;
    void setInfo239FailureCount(uint count) override;
    bool progressRunning() const;
    void setProgressRunning(bool running) override;

    // --- item locations (any thread) --------------------------------------------------------
    QUrl originalAppletURL() const override;
    void setOriginalAppletURL(const QUrl &url) override;
    QString originalFileName() const override;
    void setOriginalFileName(const QString &name) override;
    QUrl appletURL() const override;
    void setAppletURL(const QUrl &url) override;
    QString submitFilePath() const override;
    void setSubmitFilePath(const QString &path) override;

    // --- values and plain fields (main thread) ----------------------------------------------
    WindowValues &values() override;
    const WindowValues &values() const override;
    JobButtons &buttons();
    const JobButtons &buttons() const;
    QUrl extraEntitlementsURL() const override;
    void setExtraEntitlementsURL(const QUrl &url) override;
    QStringList skipPaths() const;
    void setSkipPaths(const QStringList &paths);
    uint lastAction() const override;
    void setLastAction(uint action) override;
    // The armed polling timer (main thread); at most one per job, armed by its operation.
    QTimer *staplingTimer() const;
    // Stops and drops the armed timer, if any.
    void stopStaplingTimer();

    // --- script command (main thread) -------------------------------------------------------
    ScriptCommand *currentCommand() const override;
    void setCurrentCommand(std::shared_ptr<ScriptCommand> command) override;
    // Answers the held command, if any, exactly once, then forgets it.
    void resumeCurrentCommand(const std::optional<QVariant> &result);
    void failCurrentCommand(int errorNumber, const QString &errorString,
        const std::optional<QString> &offendingObject = std::nullopt) override;

    // --- log (any thread unless stated) -----------------------------------------------------
    QTextDocument *statusTextView() const;
    JobLog &log() override;
    void logString(const QString &message);
    void logString(const QString &message, bool isError);
    void logError(const QString &message);
    void logBoldString(const QString &message);
    void logErrorMain(const QString &message) override;
    void logToFile(const QString &message);
    Result<void> openLogFile(const QString &path) override;
    void closeLogFile() override;
    bool isLogFileOpen() const override;
    QString contentsOfLog() const override;
    void clearLog() override;
    void doClearStatus() { clearLog(); }

    // --- operations (main thread unless stated) ---------------------------------------------
    OperationInputs snapshotInputs() const override;
    std::shared_ptr<Operation> beginOperation(
        OperationKind kind, const QString &status, OperationInputs inputs) override;
    std::shared_ptr<Operation> currentOperation() const;
    quint64 currentToken() const override;
    void changeStatusFor(const Operation &operation, const QString &word) override;
    void finishOperation(Operation &operation, const std::optional<QVariant> &scriptResult) override;
    void finalAlertOrMessage(const Failure &failure) override;
    void finalAlertOrMessage(const Failure &failure, const QStringList &buttons,
        std::function<void(int chosenButton)> onEnd) override;
    void finalAlertOrMessage(
        const FailureTitle &title, const QString &text, const QString &logError) override;
    // Any thread: the current operation's dispatched failure (Operation::dispatchFailure).
    void dispatchFinalAlertOrMessage(const FailureTitle &title, const QString &text, const QString &logError);
    void endWithDispatchedFailure(Operation &operation, const Failure &failure) override;
    void armPollingTimerFor(
        Operation &operation, double delaySeconds, const std::function<void()> &onFire) override;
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
    void cancelDirectSubmitUI() override;

    // --- sheets (main thread) ---------------------------------------------------------------
    QString beginInteraction() override;
    void endInteraction(const QString &foundStatus) override;
    void showSheet(const QString &title, const QString &text, const QStringList &buttons,
        std::function<void(int chosenButton)> onEnd) override;
    // The disk-image help sheet.
    void doDropDMGHelp();

    // --- workflows: entry points (main thread), each handing to its workflow (JobEntryPoints.cpp)
    // Submission, sign only with its extra entitlements, staple only.
    void doSubmit();
    void doDirectSubmit();
    void scriptedSubmit(const QUrl &item);
    void doSubmitAgain();
    void doCancelDirectSubmit();
    void doSignOnly();
    void doSignAgain();
    void scriptedSignOnly(const QUrl &item);
    void doExtraEntitlements();
    void doExtraEntitlementsHelp();
    void doStapleOnly();
    void doStapleAgain();
    void scriptedStapleOnly(const QUrl &item);
    // A submission still in progress at Apple, by its id from the ledger.
    void scriptedResume(const QString &submissionID);
    // Look-ups: request info, history (a script's page: the command is held and suppressDialogs
    // set), provider short names and the credential help sheets.
    void doInfoForUUIDInFile();
    void doInfoForUUIDOnClipboard();
    void doInfoForUUIDOfLastUpload();
    void doFetchHistory();
    void fetchHistory(const std::optional<qint64> &pageToFetch, bool xmlOutput);
    void doListProviderShortnames();
    void doAppPassHelp();
    void doTeamProviderHelp();

    // --- background work --------------------------------------------------------------------
    void runInBackground(std::function<void()> task) override;
    int runningBackgroundTasks() const override;
    void releaseWhenIdle() override;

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
