#pragma once

#include "job/FailureTitles.h"
#include "job/Operation.h"
#include "job/StatusWords.h"
#include "platform/Result.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class ApplicationContext;
class JobClock;
class JobLog;
class JobWindow;
class NotaryClient;
class ScriptCommand;
class TavoTaskMaster;
class WindowValues;

// What a run of a job needs of its job: its links (window, application, runners, notary client,
// clock), its flags and status word, its item locations, its log, the start and endings of its
// operations, its sheets and its background work. Workflows, stages and operations see the job
// only through this, and so does code that holds a job without needing its class; MainWinController
// implements it, and adds the window's side (properties, signals, entry points).
//
// Threads and lifetime are MainWinController's: "any thread" where stated, otherwise the main
// thread. A QPointer<JobContext> tells whether the job is still there.
class JobContext : public QObject {
    Q_OBJECT

public:
    // The status words.
    static constexpr const QString &readyStatus = StatusWords::ready;
    static constexpr const QString &interactingStatus = StatusWords::interacting;
    static constexpr const QString &submittingStatus = StatusWords::submitting;
    static constexpr const QString &waitingStatus = StatusWords::waiting;
    static constexpr const QString &staplingStatus = StatusWords::stapling;
    static constexpr const QString &fetchingStatus = StatusWords::fetching;
    // lastAction values: what the do-again item repeats.
    static constexpr uint noAction = 0, submitAction = 1, stapleOnlyAction = 2, signOnlyAction = 3;

    using QObject::QObject;

    // --- links -----------------------------------------------------------------------------
    virtual QString uniqueID() const = 0;
    virtual ApplicationContext &appDelegate() const = 0;
    // The window, non-owning. Absent: no sheets are shown.
    virtual JobWindow *window() const = 0;
    virtual QString altoolPath() const = 0;
    // The job's own runner when it has one, else the application's taskMaster / uploadTaskMaster.
    virtual TavoTaskMaster &taskRunner() const = 0;
    virtual TavoTaskMaster &uploadTaskRunner() const = 0;
    // How the job reaches the notary service: the client of the current run's service (of the
    // configured service between runs), unless a test replaced it. Any thread.
    virtual NotaryClient &notaryClient() const = 0;
    // The window's choice of notary client: its own once given one, else the setting's. Any thread.
    virtual NotaryService serviceChoice() const = 0;
    virtual void setServiceChoice(NotaryService service) = 0;
    // The notary client the window's choice means on this computer now. Any thread.
    virtual NotaryService resolvedService() const = 0;
    // What the polling and retry waits are timed by.
    virtual JobClock &clock() const = 0;

    // --- status and flags (any thread) ------------------------------------------------------
    virtual QString statusString() const = 0;
    // Does nothing for an absent or unchanged word; otherwise stores it and posts the display.
    virtual void changeStatus(const std::optional<QString> &word) = 0;
    virtual bool isBusy() const = 0;
    virtual bool isSubmitting() const = 0;
    virtual void setIsSubmitting(bool on) = 0;
    virtual bool isPolling() const = 0;
    virtual void setIsPolling(bool on) = 0;
    virtual bool canCancel() const = 0;
    virtual void setCanCancel(bool on) = 0;
    // A script command is held: waiting to start its operation or carried by the current one.
    virtual bool isScripted() const = 0;
    virtual bool suppressDialogs() const = 0;
    virtual void setSuppressDialogs(bool on) = 0;
    virtual uint infoFailureCount() const = 0;
    virtual void setInfoFailureCount(uint count) = 0;
    virtual uint info239FailureCount() const = 0;
    virtual void setInfo239FailureCount(uint count) = 0;
    // Starts or stops the spinner (shown on the main thread).
    virtual void setProgressRunning(bool running) = 0;

    // --- item locations (any thread) --------------------------------------------------------
    virtual QUrl originalAppletURL() const = 0;
    virtual void setOriginalAppletURL(const QUrl &url) = 0;
    virtual QString originalFileName() const = 0;
    virtual void setOriginalFileName(const QString &name) = 0;
    virtual QUrl appletURL() const = 0;
    virtual void setAppletURL(const QUrl &url) = 0;
    virtual QString submitFilePath() const = 0;
    virtual void setSubmitFilePath(const QString &path) = 0;

    // --- the window's values and plain fields (main thread) -----------------------------------
    virtual WindowValues &values() = 0;
    virtual const WindowValues &values() const = 0;
    virtual QUrl extraEntitlementsURL() const = 0;
    virtual void setExtraEntitlementsURL(const QUrl &url) = 0;
    virtual uint lastAction() const = 0;
    virtual void setLastAction(uint action) = 0;
    // Fills the window's values from the document defaults and the application. A job made while
    // the application is launching takes the identities and altool's version again once they have
    // arrived.
    virtual void windowDidLoad() = 0;

    // --- script command (main thread) -------------------------------------------------------
    // The held command: the one waiting for its operation, else the current operation's.
    virtual ScriptCommand *currentCommand() const = 0;
    // Holds the command for the next operation. One already held is answered first ("Process
    // Cancelled"): a command is always answered exactly once.
    virtual void setCurrentCommand(std::shared_ptr<ScriptCommand> command) = 0;
    // Answers the held command, if any, exactly once, with an error number, text and optional
    // 'from' text, then forgets it.
    virtual void failCurrentCommand(int errorNumber, const QString &errorString,
        const std::optional<QString> &offendingObject = std::nullopt) = 0;

    // --- log (any thread unless stated) -----------------------------------------------------
    virtual JobLog &log() = 0;
    virtual void logErrorMain(const QString &message) = 0; // main thread: appends at once
    // Opens (creating if needed) the submission log file for appending.
    virtual Result<void> openLogFile(const QString &path) = 0;
    // Waits for a write in progress, then closes and forgets the file.
    virtual void closeLogFile() = 0;
    virtual bool isLogFileOpen() const = 0;
    // Main thread: the log's text exactly as logged; the fetch-log command answers with it.
    virtual QString contentsOfLog() const = 0;
    // Main thread: empties the log view (Clear Status).
    virtual void clearLog() = 0;

    // --- operations (main thread unless stated) ---------------------------------------------
    // The job's inputs as the window and the settings hold them now.
    virtual OperationInputs snapshotInputs() const = 0;
    // Starts a run; nullptr while the previous run still has background work or the application is
    // launching. The run takes the held
    // script command and the next token, old cancel marks of this job are forgotten on both runners,
    // isBusy is set (and isSubmitting for a submission or sign only) with the given status word.
    virtual std::shared_ptr<Operation> beginOperation(
        OperationKind kind, const QString &status, OperationInputs inputs) = 0;
    // Any thread: the token of the current operation (0 before the first).
    virtual quint64 currentToken() const = 0;
    // Any thread: changes the status only while the operation is current and has not ended.
    virtual void changeStatusFor(const Operation &operation, const QString &word) = 0;
    // Ends a run that did not fail: flags cleared, log file closed, the held script command answered
    // with result (or none), then "ready". Nothing for a run that is not current or has ended.
    virtual void finishOperation(Operation &operation, const std::optional<QVariant> &scriptResult) = 0;
    // The failure ending of the current operation: the error logged, the log file closed, the flags
    // cleared, a waiting script answered with the numbered error, the alert unless dialogs are
    // suppressed, the job idle.
    virtual void finalAlertOrMessage(const Failure &failure) = 0;
    // The same, with the alert's buttons (the first is the default) and what follows the answer.
    virtual void finalAlertOrMessage(
        const Failure &failure, const QStringList &buttons, std::function<void(int chosenButton)> onEnd) = 0;
    virtual void finalAlertOrMessage(
        const FailureTitle &title, const QString &text, const QString &logError) = 0;
    // For Operation: a dispatched failure arrives.
    virtual void endWithDispatchedFailure(Operation &operation, const Failure &failure) = 0;
    // For Operation: arms the single polling timer for the run.
    virtual void armPollingTimerFor(
        Operation &operation, double delaySeconds, const std::function<void()> &onFire) = 0;
    // Leaves direct-submit mode.
    virtual void cancelDirectSubmitUI() = 0;

    // --- sheets (main thread) ---------------------------------------------------------------
    // "interacting" while a sheet shows; the word found is given back to endInteraction(), which
    // restores it for a busy job (unless the work changed it meanwhile) and makes an idle one "ready".
    virtual QString beginInteraction() = 0;
    virtual void endInteraction(const QString &foundStatus) = 0;
    // A sheet on the window with the status handled so (no window: onEnd, which may be empty, runs
    // at once with the last button).
    virtual void showSheet(const QString &title, const QString &text, const QStringList &buttons,
        std::function<void(int chosenButton)> onEnd) = 0;

    // --- background work --------------------------------------------------------------------
    // Runs task on the shared background pool; the job stays alive until it has ended.
    // Workflows use Operation::runInBackground, which goes through here.
    virtual void runInBackground(std::function<void()> task) = 0;
    // The tasks started by runInBackground that have not ended yet.
    virtual int runningBackgroundTasks() const = 0;
    // Deletes the job now when no background task runs, else as soon as the last one ends.
    virtual void releaseWhenIdle() = 0;
};
