/*
 * Holds the state of one window's job and steers its runs. snapshotInputs copies the settings and
 * window values, beginOperation makes them the current Operation under a new token, and
 * finishOperation or finalAlertOrMessage ends it: timer stopped, flags cleared, log file closed, a
 * waiting script answered and the status led back to ready. Flags are atomic and the status word
 * is under a mutex, so background work can use them, while their changes are announced on the main
 * thread. runInBackground counts the tasks under way, and releaseWhenIdle puts off deleting the
 * job until that count is zero.
 */
#include "job/MainWinController.h"

#include "job/ApplicationContext.h"
#include "job/BackgroundQueue.h"
#include "job/DocumentDefaults.h"
#include "job/GuardedValue.h"
#include "job/ItemDisplay.h"
#include "job/JobClock.h"
#include "job/JobWindow.h"
#include "job/NotaryServices.h"
#include "job/ScriptCommand.h"
#include "job/ScriptErrors.h"
#include "job/SettingsKeys.h"
#include "job/SubmissionLedger.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "tasks/TavoTaskMaster.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <map>

namespace {

// Versions of altool from this one on let every window run its own tools.
constexpr uint ownRunnerAltoolVersion = 4;
// Up to this length the detailed error travels inside the script's error text.
constexpr qsizetype longestInlineScriptError = 1499;

// Also serves as a marker: a failure with exactly this text has its detail in logText, and
// finalAlertOrMessage gives a script that detail instead.
const QString seeTheLogText = QStringLiteral("See the log for details.");
const QString closedWhileBusyText = QStringLiteral("The window was closed while the job was running.");
const QString waitingCancelledText = QStringLiteral(
    "The app has been uploaded, but notarizing has not been confirmed. Once you get a confirmation email on "
    "your Apple ID email account, you can staple the app using the Staple Only button.");
const QString uploadCancelledText = QStringLiteral("Uploading of the app may not have been completed.");
const QString signingCancelledText =
    QStringLiteral("The app has not been signed: the working copy may be partly signed.");

const QString dropDMGHelpTitle = QStringLiteral("Disk Image Options");
const QString dropDMGHelpText = QStringLiteral(
    "When submitting other than a disk image file, Kestrane can either upload a .zip version of the file "
    "after "
    "signing it, and then staple the signed file, or it can upload a locked disk image of the file, and then "
    "staple that disk image ready for distribution.\n\nIf you choose to create a disk image and you have the "
    "application DropDMG.app installed, you can choose a DropDMG configuration to be used. This allows you "
    "greater control over the arrangement and contents of the disk image.\n\nOtherwise Kestrane will create "
    "a "
    "disk image containing just the submitted file.\n\nThe notarization process only accepts read-only Mac "
    ".dmg "
    "files, so if you choose a DropDMG configuration that specifies an incompatible format, notarization "
    "will "
    "fail.");

// Stores a flag; a change is announced on the main thread.
void setFlag(MainWinController &job, std::atomic<bool> &flag, bool on, void (MainWinController::*changed)())
{
    // The exchange tests and stores in one step, so when two threads set the same value only one
    // of them announces it. The signal carries no value; a receiver reads the flag as it stands by
    // then.
    if (flag.exchange(on) == on)
        return;
    MainThread::postToMainThread(&job, [&job, changed] { emit(job.*changed)(); });
}

// Without a command there is nobody to answer. A failure is answered with nullopt, after its
// number and text have been set on the command (failCurrentCommand).
void answer(const std::shared_ptr<ScriptCommand> &command, const std::optional<QVariant> &result)
{
    if (command)
        command->resumeExecutionWithResult(result);
}

// The words that claim a run is under way. endInteraction asks this so as not to restore such a
// word after its run is over.
bool isBusyWord(const QString &status)
{
    return status == MainWinController::submittingStatus || status == MainWinController::waitingStatus
        || status == MainWinController::staplingStatus || status == MainWinController::fetchingStatus;
}

} // namespace

// The job's state, kept here so that a change to it recompiles this file alone.
struct MainWinController::Members {
    explicit Members(ApplicationContext &jobContext)
        : context(jobContext)
        , uniqueID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
        , values(std::make_unique<WindowValues>())
        , statusString(MainWinController::readyStatus)
    {
    }

    ApplicationContext &context;
    JobWindow *window = nullptr;
    // Fixed for the job's life: the task runners, which may be shared with other jobs, know this
    // job's cancels by it.
    const QString uniqueID;
    QString altoolPath;
    // Null until followAltoolVersion finds a version that allows it; from then on it serves
    // uploads and all other tasks, and it is not given up again.
    std::unique_ptr<TavoTaskMaster> ownTaskRunner;
    std::unique_ptr<JobLog> log;
    // One client per service, made with the job (so no thread ever makes one), and a test's.
    std::map<NotaryService, std::unique_ptr<NotaryClient>> notaryClients;
    // When set, it stands in for the client of every service.
    std::unique_ptr<NotaryClient> notaryClient;
    // No choice of the window's own: serviceChoice then reads the setting afresh on each call.
    static constexpr int followsTheSetting = -1;
    std::atomic<int> serviceChoice{followsTheSetting}; // a NotaryService of the window's own
    JobClock *clock = nullptr;
    std::unique_ptr<WindowValues> values;
    JobButtons *buttons = nullptr; // a child of the job, made by it

    // Guards statusString. It also orders changeStatusFor against endOperation, so marking a run
    // as ended and storing a run's word can never overlap.
    mutable QMutex statusMutex;
    QString statusString;

    std::atomic<bool> isBusy{false};
    std::atomic<bool> isSubmitting{false};
    std::atomic<bool> isPolling{false};
    std::atomic<bool> canCancel{false};
    std::atomic<bool> suppressDialogs{false};
    std::atomic<bool> progressRunning{false};
    std::atomic<uint> infoFailureCount{0};
    std::atomic<uint> info239FailureCount{0};

    GuardedValue<QUrl> originalAppletURL;
    GuardedValue<QString> originalFileName;
    GuardedValue<QUrl> appletURL;
    GuardedValue<QString> submitFilePath;

    QUrl extraEntitlementsURL;
    QStringList skipPaths;
    uint maxPageCount = 1; // the history's page count: the last count historyMaxPagesField held
    uint lastAction = MainWinController::noAction;
    // Null when no wait is armed. Being a QPointer, it also turns null by itself if the timer is
    // deleted.
    QPointer<QTimer> staplingTimer;
    std::shared_ptr<ScriptCommand> currentCommand; // held until an operation takes it
    // Stays here after its end until the next run replaces it, so its presence does not mean that
    // a run is going on: hasEnded tells. It is replaced with atomic_store so that other threads
    // can fetch it with atomic_load.
    std::shared_ptr<Operation> operation;
    std::atomic<quint64> currentToken{0};
    QString shownStatus; // the word last announced, main thread

    // Counts each task of runInBackground until its closing post has run on the main thread, not
    // merely until the task returns.
    std::atomic<int> backgroundTasks{0};
    bool releaseWhenIdle = false;
    bool followsLaunch = false; // made while the application launched: takes its values later
};

MainWinController::MainWinController(ApplicationContext &context, QObject *parent)
    : JobContext(parent)
    , d(std::make_unique<Members>(context))
{
    d->buttons = new JobButtons(this);
    for (const NotaryServices::Row &row : NotaryServices::table()) {
        // Automatic gets no client: notaryClient looks up the resolved service, and at() would
        // throw for a service without an entry here.
        if (row.service != NotaryService::Automatic)
            d->notaryClients[row.service] = d->context.makeNotaryClient(row.service);
    }
    d->clock = &JobClock::system();
    d->log = std::make_unique<JobLog>([this] {
        // A size the user set is kept; unset, the log follows the platform's fixed font.
        const Defaults &defaults = d->context.defaults();
        const qint64 size = defaults.contains(SettingsKeys::logFontSize)
            ? defaults.integerValue(SettingsKeys::logFontSize)
            : 0;
        // A stored size of zero or less counts as unset: 14 gives 14 points, 0 gives the
        // platform's size.
        return size > 0 ? int(size) : JobLog::platformFontSize();
    });
    connect(d->log.get(), &JobLog::appended, this, &MainWinController::logAppended);

    // Set before the connection below, so this first value does not pass through the handler.
    d->values->setText(TextRole::historyMaxPagesField, QString::number(d->maxPageCount));
    connect(d->values.get(), &WindowValues::roleChanged, this, [this](WindowRole role) {
        // The field is the count's only editor; text that is no count leaves the count as it was.
        if (role != TextRole::historyMaxPagesField)
            return;
        bool isCount = false;
        // " 12 " is trimmed and gives 12; an empty field or "abc" fails to parse, and the last
        // good count stays in force.
        const uint count = d->values->text(TextRole::historyMaxPagesField).trimmed().toUInt(&isCount);
        if (isCount)
            d->maxPageCount = count;
    });

    d->values->setList(ListRole::dropDMGConfigsPopupItems, d->context.dropDMGConfigNames());
    connect(&d->context, &ApplicationContext::dropDMGConfigNamesChanged, this,
        &MainWinController::followDropDMGConfigNames);
}

MainWinController::~MainWinController()
{
    // Background tasks and their closing posts use the job through a bare pointer, so it must
    // outlive them. releaseWhenIdle is the way to let go of a job that may still have some.
    Q_ASSERT_X(d->backgroundTasks == 0, "~MainWinController", "deleted while background work runs");
    // A script must never wait for ever on a job that is gone.
    answerHeldCommandCancelled(closedWhileBusyText);
}

// --- links ---------------------------------------------------------------------------------

void MainWinController::setWindow(JobWindow *window)
{
    // Not owned. It is null before this call and again after releaseWhenIdle, so each use tests it
    // first.
    d->window = window;
}

TavoTaskMaster &MainWinController::taskRunner() const
{
    return d->ownTaskRunner ? *d->ownTaskRunner : d->context.taskMaster();
}

TavoTaskMaster &MainWinController::uploadTaskRunner() const
{
    // A job with its own runner uses it here as in taskRunner. Without one, the two methods return
    // different runners of the context, which is why beginOperation has to address both.
    return d->ownTaskRunner ? *d->ownTaskRunner : d->context.uploadTaskMaster();
}

void MainWinController::windowDidLoad()
{
    MainThread::assertMainThread("MainWinController::windowDidLoad");
    const DocumentDefaultValues saved = DocumentDefaults::read(d->context.defaults());

    for (const TextRow &row : TextRoles::table) {
        // A popup's title is not copied blindly: it is chosen further down against the items on
        // offer.
        if (const std::optional<QString> &text = saved.text(row.role); text && !row.menu)
            d->values->setText(row.role, *text);
    }
    loadIdentities(saved);
    if (const auto config = DocumentDefaults::dropDMGConfigToSelect(saved, d->context.dropDMGConfigNames()))
        d->values->setText(TextRole::dropDMGConfigsPopupTitle, *config);
    for (const OptionBox &row : OptionBoxes::table)
        d->values->setBox(row.box, saved.box(row.box));
    followAltoolVersion();
    d->altoolPath = d->context.altoolPath();

    // During the launch the identities and the altool version may not be settled, so both are
    // taken again when it ends. followsLaunch keeps a second call from connecting twice.
    if (d->context.isLaunching() && !d->followsLaunch) {
        d->followsLaunch = true;
        connect(&d->context, &ApplicationContext::launchingChanged, this, [this] {
            // The signal tells of a change in either direction; only the end of launching matters
            // here.
            if (d->context.isLaunching())
                return;
            loadIdentities(DocumentDefaults::read(d->context.defaults()));
            followAltoolVersion();
        });
    }
}

bool MainWinController::awaitsLaunch() const
{
    // While this is true beginOperation refuses every run, because the altool version that decides
    // on the runner may still be unknown.
    return d->context.isLaunching();
}

void MainWinController::loadIdentities(const DocumentDefaultValues &saved)
{
    // The list goes in first, because the identity is picked from what the list then holds. When
    // none fits, the title stays as it was.
    d->values->setList(ListRole::identitiesPopupItems, d->context.identities());
    if (const auto identity =
            DocumentDefaults::identityToSelect(saved, d->values->list(ListRole::identitiesPopupItems)))
        d->values->setText(TextRole::identitiesPopupTitle, *identity);
}

void MainWinController::followAltoolVersion()
{
    // Runs cannot start while the version is unknown, so no run ever changes runner.
    const bool ownRunner = d->context.altoolVersionNumber() >= ownRunnerAltoolVersion;
    // A runner is only ever added. Version 3 leaves the job on the shared runners with the
    // provider button off; version 4 makes one, and a repeated call keeps the one in use.
    if (ownRunner && !d->ownTaskRunner)
        d->ownTaskRunner = std::make_unique<TavoTaskMaster>();
    d->buttons->setChooseProviderButtonEnabled(ownRunner);
}

// --- status and flags ----------------------------------------------------------------------

QString MainWinController::statusString() const
{
    QMutexLocker locker(&d->statusMutex);
    return d->statusString;
}

void MainWinController::changeStatus(const std::optional<QString> &word)
{
    // nullopt means that the word is to stay as it is.
    if (!word)
        return;
    {
        // The lock is held for the comparison and the store only. announceStatus comes after it,
        // since its posted call takes the same non-recursive mutex through statusString.
        QMutexLocker locker(&d->statusMutex);
        if (*word == d->statusString)
            return;
        d->statusString = *word;
    }
    announceStatus();
}

void MainWinController::announceStatus()
{
    // The post announces the word stored when it runs, so posts from racing threads can never
    // leave an older word showing.
    MainThread::postToMainThread(this, [this] {
        const QString now = statusString();
        // Several quick changes may shrink to one signal: when submitting and then waiting are
        // stored before the first post runs, that post announces waiting and the second finds
        // nothing new.
        if (now == d->shownStatus)
            return;
        d->shownStatus = now;
        emit statusStringChanged(now);
    });
}

void MainWinController::changeStatusFor(const Operation &operation, const QString &word)
{
    {
        // Under the lock the ending takes (endOperation), so an ended run can never put its word
        // back after the ending's "ready".
        QMutexLocker locker(&d->statusMutex);
        // The word is dropped when a newer run has taken over, when this run has ended, or when it
        // is stored already.
        if (operation.token() != d->currentToken || operation.hasEnded() || word == d->statusString)
            return;
        d->statusString = word;
    }
    announceStatus();
}

void MainWinController::endOperation(Operation &operation)
{
    // With this lock, a changeStatusFor on another thread either stores its word before the mark,
    // and the ending's own word replaces it, or it sees the mark and stores nothing.
    QMutexLocker locker(&d->statusMutex);
    operation.markEnded();
}

void MainWinController::setNotaryClient(std::unique_ptr<NotaryClient> client)
{
    MainThread::assertMainThread("MainWinController::setNotaryClient");
    // Background work may hold a reference from notaryClient(), and replacing the client would
    // destroy the object behind it. Setting null goes back to the clients per service.
    Q_ASSERT(!(d->operation && d->operation->hasBackgroundWork()));
    d->notaryClient = std::move(client);
}

bool MainWinController::cancelPressed() const
{
    // The shared copy keeps the operation alive while it is asked, even if the main thread puts a
    // new one in its place meanwhile.
    const std::shared_ptr<Operation> operation = std::atomic_load(&d->operation);
    return operation && operation->cancelPressed();
}

void MainWinController::setCancelPressed(bool on)
{
    MainThread::assertMainThread("MainWinController::setCancelPressed");
    if (d->operation)
        d->operation->setCancelPressed(on);
}

bool MainWinController::isScripted() const
{
    // True for a command still held by the job as well as for one that the operation has taken
    // over.
    return currentCommand() != nullptr;
}

bool MainWinController::loggingToFile() const
{
    // Answers from the run's snapshot, so changing the setting during a run counts only from the
    // next run on. Before the first run the answer is false.
    const std::shared_ptr<Operation> operation = std::atomic_load(&d->operation);
    return operation && operation->inputs().loggingToFile;
}

void MainWinController::setIsBusy(bool on)
{
    setFlag(*this, d->isBusy, on, &MainWinController::isBusyChanged);
}

void MainWinController::setIsSubmitting(bool on)
{
    setFlag(*this, d->isSubmitting, on, &MainWinController::isSubmittingChanged);
}

void MainWinController::setIsPolling(bool on)
{
    setFlag(*this, d->isPolling, on, &MainWinController::isPollingChanged);
}

void MainWinController::setCanCancel(bool on)
{
    setFlag(*this, d->canCancel, on, &MainWinController::canCancelChanged);
}

void MainWinController::setProgressRunning(bool running)
{
    setFlag(*this, d->progressRunning, running, &MainWinController::progressRunningChanged);
}

// --- plain fields --------------------------------------------------------------------------

void MainWinController::setLastAction(uint action)
{
    MainThread::assertMainThread("MainWinController::setLastAction");
    if (action == d->lastAction)
        return;
    d->lastAction = action;
    emit lastActionChanged();
}

QTimer *MainWinController::staplingTimer() const
{
    MainThread::assertMainThread("MainWinController::staplingTimer");
    return d->staplingTimer;
}

void MainWinController::stopStaplingTimer()
{
    MainThread::assertMainThread("MainWinController::stopStaplingTimer");
    if (!d->staplingTimer)
        return;
    // Stopped at once, since deleteLater leaves the timer alive until the event loop comes round
    // and it could still fire. With the pointer cleared, a second call does nothing.
    d->staplingTimer->stop();
    d->staplingTimer->deleteLater();
    d->staplingTimer = nullptr;
}

// --- script command ------------------------------------------------------------------------

ScriptCommand *MainWinController::currentCommand() const
{
    MainThread::assertMainThread("MainWinController::currentCommand");
    // A held command goes before the one the operation took. The pointer is borrowed and lasts
    // only as long as the job or the operation holds the command, so it must not be kept.
    if (d->currentCommand)
        return d->currentCommand.get();
    return d->operation ? d->operation->command().get() : nullptr;
}

void MainWinController::setCurrentCommand(std::shared_ptr<ScriptCommand> command)
{
    MainThread::assertMainThread("MainWinController::setCurrentCommand");
    // An unanswered command, whether held or already taken by the run, is failed first; simply
    // overwritten, it would leave its script waiting.
    answerHeldCommandCancelled(QStringLiteral("The command was replaced by another one."));
    d->currentCommand = std::move(command);
}

void MainWinController::resumeCurrentCommand(const std::optional<QVariant> &result)
{
    MainThread::assertMainThread("MainWinController::resumeCurrentCommand");
    // Forgotten before it is answered, so that no path can answer it twice.
    std::shared_ptr<ScriptCommand> command = std::exchange(d->currentCommand, nullptr);
    // The operation is asked only when the job holds no command itself, so one call answers at
    // most one command.
    if (!command && d->operation)
        command = d->operation->takeCommand();
    answer(command, result);
}

void MainWinController::answerHeldCommandCancelled(const QString &text)
{
    if (!d->currentCommand && !(d->operation && d->operation->command()))
        return;
    // Number and title come from the cancelled-process failure; text says what caused it. The
    // script reads "TITLE: TEXT".
    failCurrentCommand(FailureTitles::processCancelled.errorNumber,
        QStringLiteral("%1: %2").arg(FailureTitles::processCancelled.title(), text));
}

void MainWinController::failCurrentCommand(
    int errorNumber, const QString &errorString, const std::optional<QString> &offendingObject)
{
    // The error details must be on the command before it is resumed, because resuming is what
    // hands the answer to the script. Without a command the whole call has no effect.
    if (ScriptCommand *command = currentCommand()) {
        command->setScriptErrorNumber(errorNumber);
        command->setScriptErrorString(errorString);
        if (offendingObject)
            command->setScriptErrorOffendingObjectDescriptor(*offendingObject);
    }
    resumeCurrentCommand(std::nullopt);
}

// --- log -----------------------------------------------------------------------------------

QTextDocument *MainWinController::statusTextView() const
{
    return d->log->document();
}

void MainWinController::logString(const QString &message)
{
    // This and the logging methods below use the token current at the moment of the call, not that
    // of a particular run.
    logString(message, false);
}

void MainWinController::logString(const QString &message, bool isError)
{
    d->log->log(message, isError ? JobLog::Style::Error : JobLog::Style::Normal);
}

void MainWinController::logError(const QString &message)
{
    logString(message, true);
}

void MainWinController::logBoldString(const QString &message)
{
    d->log->log(message, JobLog::Style::Bold);
}

void MainWinController::logErrorMain(const QString &message)
{
    // Shown at once, behind all lines queued so far, so the log already ends with the error when
    // the caller goes on to an alert.
    d->log->logMain(message, JobLog::Style::Error);
}

void MainWinController::logToFile(const QString &message)
{
    d->log->logToFile(message);
}

Result<void> MainWinController::openLogFile(const QString &path)
{
    return d->log->openFile(path);
}

void MainWinController::closeLogFile()
{
    d->log->closeFile();
}

bool MainWinController::isLogFileOpen() const
{
    return d->log->isFileOpen();
}

QString MainWinController::contentsOfLog() const
{
    MainThread::assertMainThread("MainWinController::contentsOfLog");
    return d->log->plainText();
}

void MainWinController::clearLog()
{
    d->log->clear();
}

// --- operations --------------------------------------------------------------------------

OperationInputs MainWinController::snapshotInputs() const
{
    // Copies the values a run works from, so that later edits in the window or the settings do not
    // reach a run under way, and background work need not read values that belong to the main
    // thread.
    MainThread::assertMainThread("MainWinController::snapshotInputs");
    const Defaults &defaults = d->context.defaults();
    OperationInputs inputs;
    const WindowValues &values = *d->values;
    inputs.appleID = values.text(TextRole::appleIDField);
    // A blank typed before or after the item's name would make it a different name, so it is
    // trimmed, as is the notarytool profile below.
    inputs.keychainItem = values.text(TextRole::appPassField).trimmed();
    inputs.providerName = values.text(TextRole::providerNameField);
    inputs.identity = values.text(TextRole::identitiesPopupTitle);
    inputs.skipEnclosures = values.box(Box::dontSignEnclosuresCheckbox);
    inputs.skipPaths = d->skipPaths;
    inputs.loggingToFile = defaults.boolValue(SettingsKeys::detailedLogToFile);
    inputs.useDiskImage = values.box(Box::useDiskImage);
    inputs.useDropDMG = values.box(Box::useDropDMG);
    inputs.dropDMGConfig = values.text(TextRole::dropDMGConfigsPopupTitle);
    inputs.pollingDelay = SettingsKeys::clampedPollingDelay(defaults.realValue(SettingsKeys::pollingDelay));
    inputs.maxPageCount = d->maxPageCount;
    inputs.service = resolvedService();
    // Kept beside the resolved service, which alone cannot tell whether the user picked that
    // service or Automatic led to it.
    inputs.serviceChosenAutomatically = serviceChoice() == NotaryService::Automatic;
    inputs.apiKey = NotaryServices::apiKeyCredentials(defaults);
    inputs.notarytoolProfile = defaults.stringValue(SettingsKeys::notarytoolProfile).trimmed();
    return inputs;
}

std::shared_ptr<Operation> MainWinController::beginOperation(
    OperationKind kind, const QString &status, OperationInputs inputs)
{
    MainThread::assertMainThread("MainWinController::beginOperation");
    // A refusal changes nothing: the earlier operation stays current, and a held command stays
    // held for the caller to answer. An operation that has ended but still has background work
    // blocks a new run too.
    if (awaitsLaunch() || (d->operation && d->operation->hasBackgroundWork()))
        return nullptr;
    // Tokens count up by one: after run 4 the new run gets 5, and status words or log lines that
    // carry 4 are dropped from then on. The exchange moves the held command into the operation, so
    // that only one of them owns it.
    auto operation = std::make_shared<Operation>(
        *this, kind, d->currentToken + 1, std::move(inputs), std::exchange(d->currentCommand, nullptr));
    std::atomic_store(&d->operation, operation);
    d->currentToken = operation->token();
    // The log must change its token with the job, before the new run logs anything; otherwise it
    // would drop the new lines and keep the old run's.
    d->log->setCurrentToken(operation->token());
    stopStaplingTimer();

    // A cancel noted against this job in its previous run must not strike the new one. With an own
    // runner both calls reach the same object.
    taskRunner().forgetCancelsFor(d->uniqueID);
    uploadTaskRunner().forgetCancelsFor(d->uniqueID);

    changeStatus(status);
    setIsBusy(true);
    // Other kinds of run are busy without submitting, so this flag stays off for them.
    if (kind == OperationKind::Submit || kind == OperationKind::SignOnly)
        setIsSubmitting(true);
    return operation;
}

void MainWinController::finishOperation(Operation &operation, const std::optional<QVariant> &scriptResult)
{
    MainThread::assertMainThread("MainWinController::finishOperation");
    // A late call from a run that was replaced or has already ended does nothing, so no run is
    // finished twice and none closes the log of its successor.
    if (!operation.isCurrent() || operation.hasEnded())
        return;
    // Marked first, so that no background thread can put a stage's word over the "ready" stored at
    // the end.
    endOperation(operation);
    stopStaplingTimer();
    endOperationFlags();
    closeLogFile();
    resumeCurrentCommand(scriptResult);
    changeStatus(readyStatus);
}

void MainWinController::finalAlertOrMessage(const Failure &failure)
{
    finalAlertOrMessage(failure, {}, {});
}

void MainWinController::finalAlertOrMessage(
    const Failure &failure, const QStringList &buttons, std::function<void(int chosenButton)> onEnd)
{
    MainThread::assertMainThread("MainWinController::finalAlertOrMessage");
    // Works without an operation too. It does not ask whether the run has already ended, so
    // whoever brings a late failure checks that first, as endWithDispatchedFailure does.
    if (d->operation)
        endOperation(*d->operation);
    stopStaplingTimer();
    // Read now, because endOperationFlags below sets suppressDialogs back to false.
    const bool showsSheet = !d->suppressDialogs;
    // Logged before the file is closed, so that an open log file still receives the error.
    logErrorMain(failure.logText);
    closeLogFile();
    endOperationFlags();

    if (isScripted()) {
        std::optional<QString> offending;
        QString errorString;
        // A pointer to the log is of no use to a script, so it gets the detail itself. A logText
        // of 1499 characters travels inside the error string; one of 1500 goes into the offending
        // object, and the string only refers to it.
        if (failure.text == seeTheLogText && failure.logText.size() > longestInlineScriptError) {
            errorString = QStringLiteral("%1: See the 'from' parameter for detailed error message.")
                              .arg(failure.title.title());
            offending = failure.logText;
        } else {
            const QString &detail = failure.text == seeTheLogText ? failure.logText : failure.text;
            errorString = QStringLiteral("%1: %2").arg(failure.title.title(), detail);
        }
        failCurrentCommand(failure.title.errorNumber, errorString, offending);
    }

    if (showsSheet) {
        // The operation is over: the sheet gives back "ready", not the word of the failed stage.
        changeStatus(interactingStatus);
        presentSheet(readyStatus, failure.title.title(), failure.text, buttons, std::move(onEnd));
    } else {
        changeStatus(readyStatus);
    }
}

void MainWinController::finalAlertOrMessage(
    const FailureTitle &title, const QString &text, const QString &logError)
{
    finalAlertOrMessage(Failure{title, text, logError});
}

void MainWinController::dispatchFinalAlertOrMessage(
    const FailureTitle &title, const QString &text, const QString &logError)
{
    // Can be called from any thread. With an operation the failure is handed to it, so that it
    // stays tied to that run; before the first run there is none, and the failure is posted to the
    // main thread directly.
    const std::shared_ptr<Operation> operation = std::atomic_load(&d->operation);
    if (operation) {
        operation->dispatchFailure(Failure{title, text, logError});
        return;
    }
    MainThread::postToMainThread(
        this, [this, failure = Failure{title, text, logError}] { finalAlertOrMessage(failure); });
}

void MainWinController::endWithDispatchedFailure(Operation &operation, const Failure &failure)
{
    MainThread::assertMainThread("MainWinController::endWithDispatchedFailure");
    // The failure may arrive after its run was replaced or ended. Passed on, it would end the
    // wrong run or raise a second alert for the same one.
    if (!operation.isCurrent() || operation.hasEnded())
        return;
    // The failure that follows a cancel is its consequence; the cancel has ended the run.
    if (operation.consumeCancel())
        return;
    finalAlertOrMessage(failure);
}

void MainWinController::armPollingTimerFor(
    Operation &operation, double delaySeconds, const std::function<void()> &onFire)
{
    MainThread::assertMainThread("MainWinController::armPollingTimerFor");
    // A run that is over or cancelled, or a job on its way to deletion, must not be woken again.
    if (!operation.isCurrent() || operation.hasEnded() || operation.cancelPressed() || d->releaseWhenIdle)
        return;
    // At most one wait is armed at a time; a new one replaces the old.
    stopStaplingTimer();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // Whole seconds are precise enough for every wait (15 s and up) and let the system batch
    // wake-ups.
    timer->setTimerType(Qt::VeryCoarseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer, onFire] {
        // Cleared before onFire, which may arm the next wait: stopStaplingTimer then finds nothing
        // of this timer. The comparison spares a newer timer that has already taken its place.
        if (d->staplingTimer == timer)
            d->staplingTimer = nullptr;
        timer->deleteLater();
        onFire();
    });
    d->staplingTimer = timer;
    // Fractions of a second count, down to whole milliseconds: 15.5 becomes 15500. The timer is
    // started through the job's clock, so that setClock can replace how waits pass.
    d->clock->start(*timer, std::chrono::milliseconds(qint64(delaySeconds * 1000)));
}

void MainWinController::endOperationFlags()
{
    setProgressRunning(false);
    setIsBusy(false);
    setIsSubmitting(false);
    setIsPolling(false);
    setCanCancel(false);
    // Holds for one run only, unlike a setting: the next run shows its sheets again unless the
    // flag is set anew.
    d->suppressDialogs = false;
}

void MainWinController::doCancel()
{
    MainThread::assertMainThread("MainWinController::doCancel");
    // Stapling is not cancelled (canCancel is off then): the ticket is Apple's already.
    if (!d->operation || d->operation->hasEnded() || !canCancel())
        return;
    // An own share of the operation, so that it lives through the calls below whatever becomes of
    // the job's pointer.
    const std::shared_ptr<Operation> operation = d->operation;
    stopStaplingTimer();
    operation->logBoldString(QStringLiteral("Process cancelled..."));
    operation->cancel();
    // Only a run that is polling has its submission's state noted as cancelled; before that stage
    // the state is left alone.
    if (isPolling())
        SubmissionTracking::noteState(*operation, SubmissionStates::cancelled);
    // Chosen before finalAlertOrMessage clears the polling flag. While polling, the upload is done
    // and only the confirmation is open; a run that only signs may leave a half-signed copy; any
    // other may have been cut off while uploading.
    const QString text = isPolling()                   ? waitingCancelledText
        : operation->kind() == OperationKind::SignOnly ? signingCancelledText
                                                       : uploadCancelledText;
    finalAlertOrMessage(FailureTitles::processCancelled, text, text);
}

void MainWinController::abandonForClose()
{
    MainThread::assertMainThread("MainWinController::abandonForClose");
    stopStaplingTimer();
    // Keeps the ending below from putting a sheet on the closing window. When a staple goes on,
    // the flag stays set until that run ends, so its ending shows no sheet either.
    d->suppressDialogs = true;
    // A staple goes on to its end, which gives the folder its final name; only the script's
    // wait ends here.
    if (isStaplingRun()) {
        answerHeldCommandCancelled(closedWhileBusyText);
        return;
    }
    // Cancelled before the alert call, which marks the run as ended and answers the script.
    if (d->operation)
        d->operation->cancel();
    finalAlertOrMessage(FailureTitles::processCancelled, closedWhileBusyText, closedWhileBusyText);
}

bool MainWinController::isStaplingRun() const
{
    // The ended operation stays in place until the next run, so asking only for its stage could
    // report a staple that is long over.
    return d->operation && !d->operation->hasEnded() && d->operation->isStapling();
}

void MainWinController::shutDownRunners()
{
    // Only the job's own runner. The shared ones belong to the context and are left running.
    if (d->ownTaskRunner)
        d->ownTaskRunner->shutDown();
}

// --- direct-submit mode ------------------------------------------------------------------

void MainWinController::prepareForDirectSubmit(const QUrl &item, const std::optional<QString> &identity)
{
    MainThread::assertMainThread("MainWinController::prepareForDirectSubmit");
    // A folder given as "Name.app/" keeps its name.
    const QString path = QDir::cleanPath(item.toLocalFile());
    const QString name = QFileInfo(path).fileName();
    // Fills in the item as the job's original before the buttons change, so that Submit Now finds
    // it in place.
    setOriginalAppletURL(QUrl::fromLocalFile(path));
    setOriginalFileName(name);
    d->values->setText(TextRole::appletNameField, abbreviatedPath(path));
    if (d->window)
        d->window->setTitle(d->context.documents().uniqueWindowNameFrom(name, this));
    // Without a given identity the popup keeps the one it shows.
    if (identity)
        d->values->setText(TextRole::identitiesPopupTitle, *identity);
    prepareDirectSubmitUI();
}

void MainWinController::prepareDirectSubmitUI()
{
    MainThread::assertMainThread("MainWinController::prepareDirectSubmitUI");
    // With this word the job is not ready, so JobRefusals::unlessReady turns other commands away
    // until the user submits or cancels.
    changeStatus(interactingStatus);
    d->buttons->setSecondaryActionsVisible(false);
    // The two main buttons are given new titles and actions for the time being;
    // cancelDirectSubmitUI restores them.
    d->buttons->setStapleOnlyButton(
        QStringLiteral("Cancel"), QString(), QStringLiteral("."), ButtonAction::CancelDirectSubmit);
    d->buttons->setSubmitAppButton(QStringLiteral("Submit Now"), ButtonAction::DirectSubmit);
}

void MainWinController::cancelDirectSubmitUI()
{
    MainThread::assertMainThread("MainWinController::cancelDirectSubmitUI");
    changeStatus(readyStatus);
    d->buttons->setSecondaryActionsVisible(true);
    d->buttons->setStandardButtons();
    // Empties only the field that shows the path; the original URL and file name set by
    // prepareForDirectSubmit are not reset here.
    d->values->setText(TextRole::appletNameField, QString());
}

// --- sheets --------------------------------------------------------------------------------

QString MainWinController::beginInteraction()
{
    // The caller must hand this word back to endInteraction. A sheet opened during another
    // interaction finds "interacting" here and restores just that, so the outer one is not ended
    // early.
    const QString found = statusString();
    changeStatus(interactingStatus);
    return found;
}

void MainWinController::endInteraction(const QString &foundStatus)
{
    // Work under way that moved the word on during the sheet owns it now.
    if (statusString() != interactingStatus)
        return;
    // A sheet opened while waiting gives back "waiting" only if the job is still busy. If the run
    // ended in the meantime, that word would leave the job looking busy with nothing to change it,
    // so it becomes ready.
    if (isBusyWord(foundStatus) && !isBusy())
        changeStatus(readyStatus);
    else
        changeStatus(foundStatus);
}

void MainWinController::showSheet(const QString &title, const QString &text, const QStringList &buttons,
    std::function<void(int chosenButton)> onEnd)
{
    MainThread::assertMainThread("MainWinController::showSheet");
    const QString found = beginInteraction();
    presentSheet(found, title, text, buttons, std::move(onEnd));
}

void MainWinController::presentSheet(const QString &foundStatus, const QString &title, const QString &text,
    const QStringList &buttons, std::function<void(int chosenButton)> onEnd)
{
    // The answer may come after the job has been deleted; the QPointer is null then, and neither
    // the status nor onEnd is touched.
    auto ended = [self = QPointer<MainWinController>(this), foundStatus, onEnd = std::move(onEnd)](
                     int chosen) {
        if (!self)
            return;
        // The status is restored before onEnd runs, so that onEnd may begin a run or open another
        // sheet without its word being overwritten afterwards.
        self->endInteraction(foundStatus);
        if (onEnd)
            onEnd(chosen);
    };
    if (!d->window) {
        // Without a window the sheet counts as cancelled at once, which is the last button: three
        // buttons give index 2. An empty list stands for the single OK and gives 0. onEnd then
        // runs before this method returns.
        ended(int(qMax<qsizetype>(buttons.size(), 1)) - 1);
        return;
    }
    d->window->showAlertSheet(title, text, buttons, std::move(ended));
}

void MainWinController::doDropDMGHelp()
{
    MainThread::assertMainThread("MainWinController::doDropDMGHelp");
    const QString found = beginInteraction();
    // The result is not looked at: the help is shown even when a field refuses to end its edit.
    if (d->window)
        d->window->endEditing();
    presentSheet(found, dropDMGHelpTitle, dropDMGHelpText, {}, [this](int) {
        // Puts the focus back into a field after endEditing took it away. The window is tested
        // again because it may have gone while the sheet was up.
        if (d->window)
            d->window->focusField(QStringLiteral("providerNameField"));
    });
}

// --- background work -----------------------------------------------------------------------

void MainWinController::runInBackground(std::function<void()> task)
{
    // Counted before the queue gets the task; otherwise releaseWhenIdle could see zero and delete
    // the job under a task about to start.
    ++d->backgroundTasks;
    BackgroundQueue::run([this, task = std::move(task)] {
        task();
        // Posted after everything the task posted, so those run first.
        MainThread::postToMainThread(this, [this] { backgroundTaskEnded(); });
    });
}

void MainWinController::backgroundTaskEnded()
{
    // The last task to end carries out the deletion that releaseWhenIdle had to put off. Both run
    // on the main thread, so one of them is sure to see the count at zero with the release wanted.
    if (--d->backgroundTasks == 0 && d->releaseWhenIdle)
        deleteLater();
}

void MainWinController::releaseWhenIdle()
{
    MainThread::assertMainThread("MainWinController::releaseWhenIdle");
    // Forgotten at once, since the window may be destroyed long before the job. Sheets asked for
    // from now on answer themselves in presentSheet.
    d->window = nullptr;
    stopStaplingTimer();
    // A staple is left to reach its end, as in abandonForClose; any other run is told to stop,
    // which lets its background tasks end sooner.
    if (d->operation && !isStaplingRun())
        d->operation->cancel();
    d->suppressDialogs = true;
    // The script is answered now and not at the deletion, which may have to wait for background
    // tasks.
    answerHeldCommandCancelled(closedWhileBusyText);
    d->releaseWhenIdle = true;
    // With nothing running, the job goes as soon as the event loop gets to it; deleteLater lets
    // callers up the stack finish with it first. Otherwise backgroundTaskEnded does this.
    if (d->backgroundTasks == 0)
        deleteLater();
}

// --- window values --------------------------------------------------------------------------

void MainWinController::followDropDMGConfigNames()
{
    // Replaces the items on offer only; the selected title is not changed here.
    d->values->setList(ListRole::dropDMGConfigsPopupItems, d->context.dropDMGConfigNames());
}

// --- accessors ------------------------------------------------------------------------------

QString MainWinController::uniqueID() const
{
    return d->uniqueID;
}

ApplicationContext &MainWinController::appDelegate() const
{
    return d->context;
}

JobWindow *MainWinController::window() const
{
    // Null before setWindow and after releaseWhenIdle, so callers must test it.
    return d->window;
}

QString MainWinController::altoolPath() const
{
    // Empty until windowDidLoad has taken it from the context.
    return d->altoolPath;
}

bool MainWinController::hasOwnTaskRunner() const
{
    return d->ownTaskRunner != nullptr;
}

NotaryClient &MainWinController::notaryClient() const
{
    // A client given to setNotaryClient comes first. After it, the service stored in the run's
    // inputs decides, so that changing the choice during a run does not move the run to another
    // client halfway.
    if (d->notaryClient)
        return *d->notaryClient;
    const std::shared_ptr<Operation> operation = std::atomic_load(&d->operation);
    const NotaryService service = operation ? operation->inputs().service : resolvedService();
    return *d->notaryClients.at(service);
}

NotaryService MainWinController::serviceChoice() const
{
    // Read once into a local, so that the test and the conversion see the same value even if
    // another thread changes it in between.
    const int own = d->serviceChoice;
    if (own == Members::followsTheSetting)
        return NotaryServices::configured(d->context.defaults());
    return NotaryService(own);
}

bool MainWinController::hasOwnServiceChoice() const
{
    // Choosing the very service that the setting names still counts as an own choice, and later
    // changes of the setting then pass this window by.
    return d->serviceChoice != Members::followsTheSetting;
}

void MainWinController::setServiceChoice(NotaryService service)
{
    // A run already begun is not affected; it keeps the service in its inputs.
    d->serviceChoice = int(service);
}

NotaryTools MainWinController::notaryTools() const
{
    return NotaryServices::toolsOn(d->context);
}

NotaryService MainWinController::resolvedService() const
{
    // Turns the window's or the setting's choice into the service to use, given the tools found on
    // this system. The tools are looked up on each call, so the result can change between two
    // calls; a run keeps the one in its snapshot.
    return NotaryServices::resolved(serviceChoice(), notaryTools());
}

JobClock &MainWinController::clock() const
{
    return *d->clock;
}

void MainWinController::setClock(JobClock &clock)
{
    // Not owned: the clock must live at least as long as the job uses it. A wait already armed was
    // started on the earlier clock.
    d->clock = &clock;
}

bool MainWinController::isBusy() const
{
    return d->isBusy;
}

bool MainWinController::isSubmitting() const
{
    return d->isSubmitting;
}

bool MainWinController::isPolling() const
{
    return d->isPolling;
}

bool MainWinController::canCancel() const
{
    return d->canCancel;
}

bool MainWinController::suppressDialogs() const
{
    return d->suppressDialogs;
}

void MainWinController::setSuppressDialogs(bool on)
{
    d->suppressDialogs = on;
}

uint MainWinController::infoFailureCount() const
{
    return d->infoFailureCount;
}

void MainWinController::setInfoFailureCount(uint count)
{
    d->infoFailureCount = count;
}

uint MainWinController::info239FailureCount() const
{
    return d->info239FailureCount;
}

void MainWinController::setInfo239FailureCount(uint count)
{
    d->info239FailureCount = count;
}

bool MainWinController::progressRunning() const
{
    return d->progressRunning;
}

QUrl MainWinController::originalAppletURL() const
{
    return d->originalAppletURL.get();
}

void MainWinController::setOriginalAppletURL(const QUrl &url)
{
    d->originalAppletURL.set(url);
}

QString MainWinController::originalFileName() const
{
    return d->originalFileName.get();
}

void MainWinController::setOriginalFileName(const QString &name)
{
    d->originalFileName.set(name);
}

QUrl MainWinController::appletURL() const
{
    return d->appletURL.get();
}

void MainWinController::setAppletURL(const QUrl &url)
{
    d->appletURL.set(url);
}

QString MainWinController::submitFilePath() const
{
    return d->submitFilePath.get();
}

void MainWinController::setSubmitFilePath(const QString &path)
{
    d->submitFilePath.set(path);
}

QUrl MainWinController::extraEntitlementsURL() const
{
    return d->extraEntitlementsURL;
}

void MainWinController::setExtraEntitlementsURL(const QUrl &url)
{
    // Setting the same URL again is not announced.
    if (url == d->extraEntitlementsURL)
        return;
    d->extraEntitlementsURL = url;
    emit extraEntitlementsURLChanged();
}

QStringList MainWinController::skipPaths() const
{
    return d->skipPaths;
}

void MainWinController::setSkipPaths(const QStringList &paths)
{
    d->skipPaths = paths;
}

uint MainWinController::lastAction() const
{
    return d->lastAction;
}

JobLog &MainWinController::log()
{
    return *d->log;
}

std::shared_ptr<Operation> MainWinController::currentOperation() const
{
    // The caller shares ownership and can keep the run while a newer one replaces it. It is null
    // before the first run and may be one that has ended.
    return d->operation;
}

quint64 MainWinController::currentToken() const
{
    // 0 before the first run, which gets 1.
    return d->currentToken;
}

int MainWinController::runningBackgroundTasks() const
{
    // Still includes a task whose work is done but whose closing post has not run yet.
    return d->backgroundTasks;
}

WindowValues &MainWinController::values()
{
    return *d->values;
}

const WindowValues &MainWinController::values() const
{
    return *d->values;
}

JobButtons &MainWinController::buttons()
{
    return *d->buttons;
}

const JobButtons &MainWinController::buttons() const
{
    return *d->buttons;
}
