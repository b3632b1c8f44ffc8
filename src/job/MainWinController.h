#pragma once

#include "job/FailureTitles.h"
#include "job/GuardedValue.h"
#include "job/JobLog.h"
#include "job/Operation.h"
#include "job/StatusWords.h"
#include "platform/MainThread.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <atomic>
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

// One job: the controller of one job window, without widgets. It owns the values the window
// shows (WindowValues: texts, menus and boxes by role, with one change signal), the job's flags
// and status word, its log, its script command and its tool runner. The window binds to the
// values, writes the user's edits back, and implements JobWindow for what only it can do.
//
// Threads: the object lives on the main thread. The window's values are main-thread only
// (workflows copy what they need before going to the background). The flags, the status word,
// the item locations and the log may be used from any thread; their change signals are always
// emitted on the main thread.
//
// Lifetime: a job outlives its window while background work runs. Work is started only through
// runInBackground(); the window (or whoever ends the job) calls releaseWhenIdle() instead of
// deleting the job, and the job deletes itself once the last background task has ended. So a
// background task may use the job freely: it can never see a destroyed job.
class MainWinController : public QObject {
    Q_OBJECT

    Q_PROPERTY(QString uniqueID READ uniqueID CONSTANT)
    Q_PROPERTY(QTextDocument *statusTextView READ statusTextView CONSTANT)

    // Buttons the job retitles, re-targets, hides or enables.
    Q_PROPERTY(QString submitAppButtonTitle READ submitAppButtonTitle NOTIFY submitAppButtonChanged)
    Q_PROPERTY(ButtonAction submitAppButtonAction READ submitAppButtonAction NOTIFY submitAppButtonChanged)
    Q_PROPERTY(QString stapleOnlyButtonTitle READ stapleOnlyButtonTitle NOTIFY stapleOnlyButtonChanged)
    Q_PROPERTY(QString stapleOnlyButtonToolTip READ stapleOnlyButtonToolTip NOTIFY stapleOnlyButtonChanged)
    Q_PROPERTY(QString stapleOnlyButtonShortcut READ stapleOnlyButtonShortcut NOTIFY stapleOnlyButtonChanged)
    Q_PROPERTY(ButtonAction stapleOnlyButtonAction READ stapleOnlyButtonAction NOTIFY stapleOnlyButtonChanged)
    // fetchHistoryButton, historyMaxPagesField, historyMaxPagesLabel and signOnlyButton together.
    Q_PROPERTY(
        bool secondaryActionsVisible READ secondaryActionsVisible NOTIFY secondaryActionsVisibleChanged)
    Q_PROPERTY(bool chooseProviderButtonEnabled READ chooseProviderButtonEnabled NOTIFY
            chooseProviderButtonEnabledChanged)

    // Progress and state.
    Q_PROPERTY(bool progressRunning READ progressRunning NOTIFY progressRunningChanged)
    Q_PROPERTY(QString statusString READ statusString NOTIFY statusStringChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY isPollingChanged)
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY canCancelChanged)
    Q_PROPERTY(uint lastAction READ lastAction WRITE setLastAction NOTIFY lastActionChanged)

public:
    // What a button does when clicked.
    enum class ButtonAction { Submit, DirectSubmit, StapleOnly, CancelDirectSubmit };
    Q_ENUM(ButtonAction)

    // lastAction values: what the do-again item repeats.
    static constexpr uint noAction = 0;
    static constexpr uint submitAction = 1;
    static constexpr uint stapleOnlyAction = 2;
    static constexpr uint signOnlyAction = 3;

    // The status words.
    static constexpr const QString &readyStatus = StatusWords::ready;
    static constexpr const QString &interactingStatus = StatusWords::interacting;
    static const QString submittingStatus; // "submitting"
    static const QString waitingStatus; // "waiting"
    static const QString staplingStatus; // "stapling"
    static const QString fetchingStatus; // "fetching"

    // Creation values: a new uniqueID, "ready", no skip paths, all flags off, a history of one
    // page, lastAction 0. The context must outlive the job.
    explicit MainWinController(ApplicationContext &context, QObject *parent = nullptr);
    ~MainWinController() override;

    // --- links -----------------------------------------------------------------------------
    QString uniqueID() const { return m_uniqueID; }
    ApplicationContext &appDelegate() const { return m_context; }
    // The window, non-owning; the window sets nullptr when it goes. Absent: no sheets are shown.
    JobWindow *window() const { return m_window; }
    void setWindow(JobWindow *window);
    QString altoolPath() const { return m_altoolPath; }
    bool hasOwnTaskRunner() const { return m_ownTaskRunner != nullptr; }
    // ownTaskRunner when present, else the application's taskMaster / uploadTaskMaster.
    TavoTaskMaster &taskRunner() const;
    TavoTaskMaster &uploadTaskRunner() const;
    // How the job reaches the notary service (altool unless replaced); main thread, while idle.
    NotaryClient &notaryClient() const { return *m_notaryClient; }
    void setNotaryClient(std::unique_ptr<NotaryClient> client);
    // The App Store Connect API key the job notarizes with (main thread). While one is set, the
    // job's runs use the Notary REST API with it instead of the Apple ID and its keychain item.
    std::optional<APIKeyCredentials> apiKey() const { return m_apiKey; }
    void setApiKey(std::optional<APIKeyCredentials> key);
    // What the polling and retry waits are timed by (the system's unless replaced; the clock must
    // outlive the job).
    JobClock &clock() const { return *m_clock; }
    void setClock(JobClock &clock) { m_clock = &clock; }

    // Fills the window's values from the document defaults and the application (main thread).
    void windowDidLoad();
    // Main thread: the window's values that become document defaults, and the action that saves
    // them after the "Set" confirmation.
    DocumentDefaultValues documentDefaultValues() const;
    void doSetDocumentDefaults();

    // --- status and flags (any thread) ------------------------------------------------------
    QString statusString() const;
    // Does nothing for an absent or unchanged word; otherwise stores it and posts the display.
    void changeStatus(const std::optional<QString> &word);

    bool isBusy() const { return m_isBusy; }
    void setIsBusy(bool on);
    bool isSubmitting() const { return m_isSubmitting; }
    void setIsSubmitting(bool on);
    bool isPolling() const { return m_isPolling; }
    void setIsPolling(bool on);
    bool canCancel() const { return m_canCancel; }
    void setCanCancel(bool on);
    // The user cancelled the current operation (a view of its state; false without one).
    bool cancelPressed() const;
    void setCancelPressed(bool on);
    // A script command is held: waiting to start its operation or carried by the current one.
    bool isScripted() const;
    bool suppressDialogs() const { return m_suppressDialogs; }
    void setSuppressDialogs(bool on) { m_suppressDialogs = on; }
    // The current operation writes the submission log file.
    bool loggingToFile() const;

    uint infoFailureCount() const { return m_infoFailureCount; }
    void setInfoFailureCount(uint count) { m_infoFailureCount = count; }
    uint info239FailureCount() const { return m_info239FailureCount; }
    void setInfo239FailureCount(uint count) { m_info239FailureCount = count; }

    bool progressRunning() const { return m_progressRunning; }
    // Starts or stops the spinner (any thread; shown on the main thread).
    void setProgressRunning(bool running);

    // --- item locations (any thread) --------------------------------------------------------
    QUrl originalAppletURL() const { return m_originalAppletURL.get(); }
    void setOriginalAppletURL(const QUrl &url) { m_originalAppletURL.set(url); }
    QString originalFileName() const { return m_originalFileName.get(); }
    void setOriginalFileName(const QString &name) { m_originalFileName.set(name); }
    QUrl appletURL() const { return m_appletURL.get(); }
    void setAppletURL(const QUrl &url) { m_appletURL.set(url); }
    QString submitFilePath() const { return m_submitFilePath.get(); }
    void setSubmitFilePath(const QString &path) { m_submitFilePath.set(path); }

    // --- plain fields (main thread) ---------------------------------------------------------
    QUrl extraEntitlementsURL() const { return m_extraEntitlementsURL; }
    void setExtraEntitlementsURL(const QUrl &url) { m_extraEntitlementsURL = url; }
    QStringList skipPaths() const { return m_skipPaths; }
    void setSkipPaths(const QStringList &paths) { m_skipPaths = paths; }
    uint lastAction() const { return m_lastAction; }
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
    JobLog &log() { return *m_log; }
    void logString(const QString &message);
    void logString(const QString &message, bool isError);
    void logError(const QString &message);
    void logBoldString(const QString &message);
    void logErrorMain(const QString &message); // main thread: appends at once
    void logToFile(const QString &message);
    // Opens (creating if needed) the submission log file for appending; false with the reason.
    bool openLogFile(const QString &path, QString *error = nullptr);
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
    // Starts a run. Refused (nullptr) while the previous run still has background work. The run
    // takes the held script command and the next token; old cancel marks of this job are forgotten
    // on both runners; isBusy is set (and isSubmitting for a submission or sign only) with the
    // given status word.
    std::shared_ptr<Operation> beginOperation(
        OperationKind kind, const QString &status, OperationInputs inputs);
    std::shared_ptr<Operation> currentOperation() const { return m_operation; }
    // Any thread: the token of the current operation (0 before the first).
    quint64 currentToken() const { return m_currentToken; }
    // Any thread: changes the status only while the operation is current and has not ended.
    void changeStatusFor(const Operation &operation, const QString &word);
    // Ends a run that did not fail: flags cleared, log file closed, the held script command
    // answered with result (or none), then "ready". Does nothing for a run that is not current
    // or has already ended.
    void finishOperation(Operation &operation, const std::optional<QVariant> &scriptResult);

    // Main thread: the failure ending: logs the error, closes the log file, clears the flags,
    // answers a waiting script with the numbered error, shows the alert unless dialogs are
    // suppressed, and returns the job to idle. Ends the current operation.
    void finalAlertOrMessage(const Failure &failure);
    void finalAlertOrMessage(const FailureTitle &title, const QString &text, const QString &logError)
    {
        finalAlertOrMessage(Failure{title, text, logError});
    }
    // Any thread: the current operation's dispatched failure (Operation::dispatchFailure).
    void dispatchFinalAlertOrMessage(const FailureTitle &title, const QString &text, const QString &logError);
    // Main thread, for Operation: a dispatched failure arrives.
    void endWithDispatchedFailure(Operation &operation, const Failure &failure);
    // Main thread, for Operation: arms the single polling timer for the run.
    void armPollingTimerFor(Operation &operation, double delaySeconds, const std::function<void()> &onFire);
    // Test seam only: every polling timer of this job waits this long instead (the product never
    // sets it, so its delays stay within their clamp).
    void setPollingDelayForTests(std::optional<double> seconds) { m_pollingDelayForTests = seconds; }
    // Clears isBusy, isSubmitting, isPolling, canCancel and suppressDialogs and stops the
    // spinner: every ending path does this together.
    void endOperationFlags();

    // Main thread: the Cancel action. Marks the current run cancelled, stops a waiting timer, ends
    // the run's tool and its operation with "Process Cancelled".
    void doCancel();
    // Main thread: the user chose "Close" on a busy job. Stops the polling timer, ends the job's
    // tool runs and answers a waiting script with "Process Cancelled".
    void abandonForClose();

    // Quitting: ends the job's running tool and refuses every later run on its own runner.
    void shutDownRunners();

    // Main thread: a window prepared for one item (opened with the application, or by a script):
    // the item shown, the title set, the identity selected when given, direct-submit mode entered.
    void prepareForDirectSubmit(const QUrl &item, const std::optional<QString> &identity);
    // Entering and leaving direct-submit mode.
    void prepareDirectSubmitUI();
    void cancelDirectSubmitUI();

    // --- sheets (main thread) ---------------------------------------------------------------
    // Puts the job in "interacting" and answers the status word it found, to be given back to
    // endInteraction() when the sheet ends.
    QString beginInteraction();
    // A busy job gets back the word it had (unless the work under way changed it meanwhile);
    // an idle job becomes "ready".
    void endInteraction(const QString &foundStatus);
    // A sheet on the window (none when the window is gone: onEnd runs at once with the last
    // button) with the status handled as above. onEnd may be empty.
    void showSheet(const QString &title, const QString &text, const QStringList &buttons,
        std::function<void(int chosenButton)> onEnd);

    // The disk-image help sheet.
    void doDropDMGHelp();

    // --- workflows ------------------------------------------------------------------------------
    // The entry points of the workflows (main thread). Each is defined beside its workflow in
    // src/job/, so a search for the action's name finds its way in.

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
    int runningBackgroundTasks() const { return m_backgroundTasks; }
    // Deletes the job now when no background task runs, else as soon as the last one ends.
    void releaseWhenIdle();

    // --- window values and buttons (main thread) ---------------------------------------------
    // The window's texts, menus and boxes.
    WindowValues &values() { return *m_values; }
    const WindowValues &values() const { return *m_values; }

    QString submitAppButtonTitle() const { return onMainThread(m_submitAppButtonTitle); }
    ButtonAction submitAppButtonAction() const { return m_submitAppButtonAction; }
    QString stapleOnlyButtonTitle() const { return onMainThread(m_stapleOnlyButtonTitle); }
    QString stapleOnlyButtonToolTip() const { return onMainThread(m_stapleOnlyButtonToolTip); }
    QString stapleOnlyButtonShortcut() const { return onMainThread(m_stapleOnlyButtonShortcut); }
    ButtonAction stapleOnlyButtonAction() const { return m_stapleOnlyButtonAction; }
    // Retitles and re-targets the two buttons (direct-submit mode and back). The shortcut is the key
    // pressed with the platform's command modifier ("o"; "." for a Cancel button).
    void setSubmitAppButton(const QString &title, ButtonAction action);
    void setStapleOnlyButton(
        const QString &title, const QString &toolTip, const QString &shortcut, ButtonAction action);
    bool secondaryActionsVisible() const { return onMainThread(m_secondaryActionsVisible); }
    void setSecondaryActionsVisible(bool visible);
    bool chooseProviderButtonEnabled() const { return onMainThread(m_chooseProviderButtonEnabled); }

signals:
    void submitAppButtonChanged();
    void stapleOnlyButtonChanged();
    void secondaryActionsVisibleChanged();
    void chooseProviderButtonEnabledChanged();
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
    // The window's getters are for the main thread: background work reads the operation's
    // snapshot instead.
    template <typename T> const T &onMainThread(const T &value) const
    {
        MainThread::assertMainThread("MainWinController window getter");
        return value;
    }
    void setFlag(std::atomic<bool> &flag, bool on, void (MainWinController::*changed)());
    template <typename T> void setRole(T &member, const T &value, void (MainWinController::*changed)());
    void followDropDMGConfigNames();
    void announceStatus();
    // Marks the operation ended under the status lock (see changeStatusFor).
    void endOperation(Operation &operation);
    void backgroundTaskEnded();
    void answerHeldCommandCancelled(const QString &text);
    void answer(const std::shared_ptr<ScriptCommand> &command, const std::optional<QVariant> &result);
    void presentSheet(const QString &foundStatus, const QString &title, const QString &text,
        const QStringList &buttons, std::function<void(int chosenButton)> onEnd);

    ApplicationContext &m_context;
    JobWindow *m_window = nullptr;
    const QString m_uniqueID;
    QString m_altoolPath;
    std::unique_ptr<TavoTaskMaster> m_ownTaskRunner;
    std::unique_ptr<JobLog> m_log;
    std::unique_ptr<NotaryClient> m_notaryClient;
    std::optional<APIKeyCredentials> m_apiKey;
    std::atomic<bool> m_usesApiKey{false};
    JobClock *m_clock = nullptr;
    std::unique_ptr<WindowValues> m_values;

    mutable QMutex m_statusMutex;
    QString m_statusString;

    std::atomic<bool> m_isBusy{false};
    std::atomic<bool> m_isSubmitting{false};
    std::atomic<bool> m_isPolling{false};
    std::atomic<bool> m_canCancel{false};
    std::atomic<bool> m_suppressDialogs{false};
    std::atomic<bool> m_progressRunning{false};
    std::atomic<uint> m_infoFailureCount{0};
    std::atomic<uint> m_info239FailureCount{0};

    GuardedValue<QUrl> m_originalAppletURL;
    GuardedValue<QString> m_originalFileName;
    GuardedValue<QUrl> m_appletURL;
    GuardedValue<QString> m_submitFilePath;

    QUrl m_extraEntitlementsURL;
    QStringList m_skipPaths;
    uint m_maxPageCount = 1; // the history's page count: the last count historyMaxPagesField held
    uint m_lastAction = noAction;
    QPointer<QTimer> m_staplingTimer;
    std::optional<double> m_pollingDelayForTests;
    std::shared_ptr<ScriptCommand> m_currentCommand; // held until an operation takes it
    std::shared_ptr<Operation> m_operation;
    std::atomic<quint64> m_currentToken{0};
    QString m_shownStatus; // the word last announced, main thread

    std::atomic<int> m_backgroundTasks{0};
    bool m_releaseWhenIdle = false;

    QString m_submitAppButtonTitle;
    ButtonAction m_submitAppButtonAction = ButtonAction::Submit;
    QString m_stapleOnlyButtonTitle;
    QString m_stapleOnlyButtonToolTip;
    QString m_stapleOnlyButtonShortcut;
    ButtonAction m_stapleOnlyButtonAction = ButtonAction::StapleOnly;
    bool m_secondaryActionsVisible = true;
    bool m_chooseProviderButtonEnabled = false;
};
