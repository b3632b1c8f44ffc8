#include "job/MainWinController.h"

#include "job/AltoolNotaryClient.h"
#include "job/ApiNotaryClient.h"
#include "job/ApplicationContext.h"
#include "job/BackgroundQueue.h"
#include "job/DocumentDefaults.h"
#include "job/ItemDisplay.h"
#include "job/JobClock.h"
#include "job/JobWindow.h"
#include "job/NotaryClientChoice.h"
#include "job/ScriptCommand.h"
#include "job/ScriptErrors.h"
#include "job/SettingsKeys.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "tasks/TavoTaskMaster.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTextDocument>
#include <QTimer>
#include <QUuid>

const QString MainWinController::submittingStatus = QStringLiteral("submitting");
const QString MainWinController::waitingStatus = QStringLiteral("waiting");
const QString MainWinController::staplingStatus = QStringLiteral("stapling");
const QString MainWinController::fetchingStatus = QStringLiteral("fetching");

namespace {

constexpr int defaultLogFontSize = 12;
// Versions of altool from this one on let every window run its own tools.
constexpr uint ownRunnerAltoolVersion = 4;
// Up to this length the detailed error travels inside the script's error text.
constexpr qsizetype longestInlineScriptError = 1499;

const QString seeTheLogText = QStringLiteral("See the log for details.");
const QString closedWhileBusyText = QStringLiteral("The window was closed while the job was running.");
const QString waitingCancelledText = QStringLiteral(
    "The app has been uploaded, but notarizing has not been confirmed. Once you get a confirmation email on "
    "your Apple ID email account, you can staple the app using the Staple Only button.");
const QString uploadCancelledText = QStringLiteral("Uploading of the app may not have been completed.");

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

bool isBusyWord(const QString &status)
{
    return status == MainWinController::submittingStatus || status == MainWinController::waitingStatus
        || status == MainWinController::staplingStatus || status == MainWinController::fetchingStatus;
}

} // namespace

MainWinController::MainWinController(ApplicationContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_uniqueID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_values(std::make_unique<WindowValues>())
    , m_statusString(readyStatus)
{
    m_notaryClient = std::make_unique<NotaryClientChoice>(std::make_unique<AltoolNotaryClient>(m_context),
        std::make_unique<ApiNotaryClient>(m_context), [this] { return m_usesApiKey.load(); });
    m_clock = &JobClock::system();
    m_log = std::make_unique<JobLog>([this] {
        const qint64 size = m_context.defaults().integerValue(SettingsKeys::logFontSize);
        return size > 0 ? int(size) : defaultLogFontSize;
    });
    connect(m_log.get(), &JobLog::appended, this, &MainWinController::logAppended);

    setSubmitAppButton(QStringLiteral("Submit…"), ButtonAction::Submit);
    setStapleOnlyButton(QStringLiteral("Staple Only…"),
        QStringLiteral("Attempts to staple an item that has already been submitted"), QStringLiteral("o"),
        ButtonAction::StapleOnly);

    m_values->setText(TextRole::historyMaxPagesField, QString::number(m_maxPageCount));
    connect(m_values.get(), &WindowValues::roleChanged, this, [this](WindowRole role) {
        // The field is the count's only editor; text that is no count leaves the count as it was.
        if (role != TextRole::historyMaxPagesField)
            return;
        bool isCount = false;
        const uint count = m_values->text(TextRole::historyMaxPagesField).trimmed().toUInt(&isCount);
        if (isCount)
            m_maxPageCount = count;
    });

    m_values->setList(ListRole::dropDMGConfigsPopupItems, m_context.dropDMGConfigNames());
    connect(&m_context, &ApplicationContext::dropDMGConfigNamesChanged, this,
        &MainWinController::followDropDMGConfigNames);
}

MainWinController::~MainWinController()
{
    Q_ASSERT_X(m_backgroundTasks == 0, "~MainWinController", "deleted while background work runs");
    // A script must never wait for ever on a job that is gone.
    answerHeldCommandCancelled(closedWhileBusyText);
}

// --- links ---------------------------------------------------------------------------------

void MainWinController::setWindow(JobWindow *window)
{
    m_window = window;
}

TavoTaskMaster &MainWinController::taskRunner() const
{
    return m_ownTaskRunner ? *m_ownTaskRunner : m_context.taskMaster();
}

TavoTaskMaster &MainWinController::uploadTaskRunner() const
{
    return m_ownTaskRunner ? *m_ownTaskRunner : m_context.uploadTaskMaster();
}

void MainWinController::windowDidLoad()
{
    MainThread::assertMainThread("MainWinController::windowDidLoad");
    const DocumentDefaultValues saved = DocumentDefaults::read(m_context.defaults());

    for (const TextRow &row : TextRoles::table) {
        if (const std::optional<QString> &text = saved.text(row.role); text && !row.menu)
            m_values->setText(row.role, *text);
    }
    m_values->setList(ListRole::identitiesPopupItems, m_context.identities());
    if (const auto identity =
            DocumentDefaults::identityToSelect(saved, m_values->list(ListRole::identitiesPopupItems)))
        m_values->setText(TextRole::identitiesPopupTitle, *identity);
    if (const auto config = DocumentDefaults::dropDMGConfigToSelect(saved, m_context.dropDMGConfigNames()))
        m_values->setText(TextRole::dropDMGConfigsPopupTitle, *config);
    for (const OptionBox &row : OptionBoxes::table)
        m_values->setBox(row.box, saved.box(row.box));

    const bool ownRunner = m_context.altoolVersionNumber() >= ownRunnerAltoolVersion;
    if (ownRunner && !m_ownTaskRunner)
        m_ownTaskRunner = std::make_unique<TavoTaskMaster>();
    setRole(m_chooseProviderButtonEnabled, ownRunner, &MainWinController::chooseProviderButtonEnabledChanged);

    m_altoolPath = m_context.altoolPath();
}

// --- status and flags ----------------------------------------------------------------------

QString MainWinController::statusString() const
{
    QMutexLocker locker(&m_statusMutex);
    return m_statusString;
}

void MainWinController::changeStatus(const std::optional<QString> &word)
{
    if (!word)
        return;
    {
        QMutexLocker locker(&m_statusMutex);
        if (*word == m_statusString)
            return;
        m_statusString = *word;
    }
    announceStatus();
}

void MainWinController::announceStatus()
{
    // The post announces the word stored when it runs, so posts from racing threads can never
    // leave an older word showing.
    MainThread::postToMainThread(this, [this] {
        const QString now = statusString();
        if (now == m_shownStatus)
            return;
        m_shownStatus = now;
        emit statusStringChanged(now);
    });
}

void MainWinController::changeStatusFor(const Operation &operation, const QString &word)
{
    {
        // Under the lock the ending takes (endOperation), so an ended run can never put its word
        // back after the ending's "ready".
        QMutexLocker locker(&m_statusMutex);
        if (operation.token() != m_currentToken || operation.hasEnded() || word == m_statusString)
            return;
        m_statusString = word;
    }
    announceStatus();
}

void MainWinController::endOperation(Operation &operation)
{
    QMutexLocker locker(&m_statusMutex);
    operation.markEnded();
}

void MainWinController::setNotaryClient(std::unique_ptr<NotaryClient> client)
{
    MainThread::assertMainThread("MainWinController::setNotaryClient");
    Q_ASSERT(!(m_operation && m_operation->hasBackgroundWork()));
    m_notaryClient = std::move(client);
}

void MainWinController::setApiKey(std::optional<APIKeyCredentials> key)
{
    MainThread::assertMainThread("MainWinController::setApiKey");
    m_usesApiKey = key.has_value();
    m_apiKey = std::move(key);
}

bool MainWinController::cancelPressed() const
{
    const std::shared_ptr<Operation> operation = std::atomic_load(&m_operation);
    return operation && operation->cancelPressed();
}

void MainWinController::setCancelPressed(bool on)
{
    MainThread::assertMainThread("MainWinController::setCancelPressed");
    if (m_operation)
        m_operation->setCancelPressed(on);
}

bool MainWinController::isScripted() const
{
    return currentCommand() != nullptr;
}

bool MainWinController::loggingToFile() const
{
    const std::shared_ptr<Operation> operation = std::atomic_load(&m_operation);
    return operation && operation->inputs().loggingToFile;
}

void MainWinController::setFlag(std::atomic<bool> &flag, bool on, void (MainWinController::*changed)())
{
    if (flag.exchange(on) == on)
        return;
    MainThread::postToMainThread(this, [this, changed] { emit(this->*changed)(); });
}

void MainWinController::setIsBusy(bool on)
{
    setFlag(m_isBusy, on, &MainWinController::isBusyChanged);
}

void MainWinController::setIsSubmitting(bool on)
{
    setFlag(m_isSubmitting, on, &MainWinController::isSubmittingChanged);
}

void MainWinController::setIsPolling(bool on)
{
    setFlag(m_isPolling, on, &MainWinController::isPollingChanged);
}

void MainWinController::setCanCancel(bool on)
{
    setFlag(m_canCancel, on, &MainWinController::canCancelChanged);
}

void MainWinController::setProgressRunning(bool running)
{
    setFlag(m_progressRunning, running, &MainWinController::progressRunningChanged);
}

// --- plain fields --------------------------------------------------------------------------

void MainWinController::setLastAction(uint action)
{
    setRole(m_lastAction, action, &MainWinController::lastActionChanged);
}

QTimer *MainWinController::staplingTimer() const
{
    MainThread::assertMainThread("MainWinController::staplingTimer");
    return m_staplingTimer;
}

void MainWinController::stopStaplingTimer()
{
    MainThread::assertMainThread("MainWinController::stopStaplingTimer");
    if (!m_staplingTimer)
        return;
    m_staplingTimer->stop();
    m_staplingTimer->deleteLater();
    m_staplingTimer = nullptr;
}

// --- script command ------------------------------------------------------------------------

ScriptCommand *MainWinController::currentCommand() const
{
    MainThread::assertMainThread("MainWinController::currentCommand");
    if (m_currentCommand)
        return m_currentCommand.get();
    return m_operation ? m_operation->command().get() : nullptr;
}

void MainWinController::setCurrentCommand(std::shared_ptr<ScriptCommand> command)
{
    MainThread::assertMainThread("MainWinController::setCurrentCommand");
    answerHeldCommandCancelled(QStringLiteral("The command was replaced by another one."));
    m_currentCommand = std::move(command);
}

void MainWinController::answer(
    const std::shared_ptr<ScriptCommand> &command, const std::optional<QVariant> &result)
{
    if (command)
        command->resumeExecutionWithResult(result);
}

void MainWinController::resumeCurrentCommand(const std::optional<QVariant> &result)
{
    MainThread::assertMainThread("MainWinController::resumeCurrentCommand");
    // Forgotten before it is answered, so that no path can answer it twice.
    std::shared_ptr<ScriptCommand> command = std::exchange(m_currentCommand, nullptr);
    if (!command && m_operation)
        command = m_operation->takeCommand();
    answer(command, result);
}

void MainWinController::answerHeldCommandCancelled(const QString &text)
{
    if (!m_currentCommand && !(m_operation && m_operation->command()))
        return;
    failCurrentCommand(FailureTitles::processCancelled.errorNumber,
        QStringLiteral("%1: %2").arg(FailureTitles::processCancelled.title(), text));
}

void MainWinController::failCurrentCommand(
    int errorNumber, const QString &errorString, const std::optional<QString> &offendingObject)
{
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
    return m_log->document();
}

void MainWinController::logString(const QString &message)
{
    logString(message, false);
}

void MainWinController::logString(const QString &message, bool isError)
{
    m_log->log(message, isError ? JobLog::Style::Error : JobLog::Style::Normal);
}

void MainWinController::logError(const QString &message)
{
    logString(message, true);
}

void MainWinController::logBoldString(const QString &message)
{
    m_log->log(message, JobLog::Style::Bold);
}

void MainWinController::logErrorMain(const QString &message)
{
    m_log->logMain(message, JobLog::Style::Error);
}

void MainWinController::logToFile(const QString &message)
{
    m_log->logToFile(message);
}

bool MainWinController::openLogFile(const QString &path, QString *error)
{
    return m_log->openFile(path, error);
}

void MainWinController::closeLogFile()
{
    m_log->closeFile();
}

bool MainWinController::isLogFileOpen() const
{
    return m_log->isFileOpen();
}

QString MainWinController::contentsOfLog() const
{
    MainThread::assertMainThread("MainWinController::contentsOfLog");
    return m_log->plainText();
}

void MainWinController::clearLog()
{
    m_log->clear();
}

// --- operations --------------------------------------------------------------------------

OperationInputs MainWinController::snapshotInputs() const
{
    MainThread::assertMainThread("MainWinController::snapshotInputs");
    const Defaults &defaults = m_context.defaults();
    OperationInputs inputs;
    const WindowValues &values = *m_values;
    inputs.appleID = values.text(TextRole::appleIDField);
    inputs.keychainItem = values.text(TextRole::appPassField).trimmed();
    inputs.providerName = values.text(TextRole::providerNameField);
    inputs.identity = values.text(TextRole::identitiesPopupTitle);
    inputs.skipEnclosures = values.box(Box::dontSignEnclosuresCheckbox);
    inputs.skipPaths = m_skipPaths;
    inputs.loggingToFile = defaults.boolValue(SettingsKeys::detailedLogToFile);
    inputs.useDiskImage = values.box(Box::useDiskImage);
    inputs.useDropDMG = values.box(Box::useDropDMG);
    inputs.dropDMGConfig = values.text(TextRole::dropDMGConfigsPopupTitle);
    inputs.pollingDelay = SettingsKeys::clampedPollingDelay(defaults.realValue(SettingsKeys::pollingDelay));
    inputs.maxPageCount = m_maxPageCount;
    inputs.apiKey = m_apiKey;
    return inputs;
}

std::shared_ptr<Operation> MainWinController::beginOperation(
    OperationKind kind, const QString &status, OperationInputs inputs)
{
    MainThread::assertMainThread("MainWinController::beginOperation");
    if (m_operation && m_operation->hasBackgroundWork())
        return nullptr;
    auto operation = std::make_shared<Operation>(
        *this, kind, m_currentToken + 1, std::move(inputs), std::exchange(m_currentCommand, nullptr));
    std::atomic_store(&m_operation, operation);
    m_currentToken = operation->token();
    m_log->setCurrentToken(operation->token());
    stopStaplingTimer();

    taskRunner().forgetCancelsFor(m_uniqueID);
    uploadTaskRunner().forgetCancelsFor(m_uniqueID);

    changeStatus(status);
    setIsBusy(true);
    if (kind == OperationKind::Submit || kind == OperationKind::SignOnly)
        setIsSubmitting(true);
    return operation;
}

void MainWinController::finishOperation(Operation &operation, const std::optional<QVariant> &scriptResult)
{
    MainThread::assertMainThread("MainWinController::finishOperation");
    if (!operation.isCurrent() || operation.hasEnded())
        return;
    endOperation(operation);
    stopStaplingTimer();
    endOperationFlags();
    closeLogFile();
    resumeCurrentCommand(scriptResult);
    changeStatus(readyStatus);
}

void MainWinController::finalAlertOrMessage(const Failure &failure)
{
    MainThread::assertMainThread("MainWinController::finalAlertOrMessage");
    if (m_operation)
        endOperation(*m_operation);
    stopStaplingTimer();
    const bool showsSheet = !m_suppressDialogs;
    logErrorMain(failure.logText);
    closeLogFile();
    endOperationFlags();

    if (isScripted()) {
        std::optional<QString> offending;
        QString errorString;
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
        presentSheet(readyStatus, failure.title.title(), failure.text, {}, {});
    } else {
        changeStatus(readyStatus);
    }
}

void MainWinController::dispatchFinalAlertOrMessage(
    const FailureTitle &title, const QString &text, const QString &logError)
{
    const std::shared_ptr<Operation> operation = std::atomic_load(&m_operation);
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
    if (!operation.isCurrent() || operation.hasEnded() || operation.cancelPressed() || m_releaseWhenIdle)
        return;
    stopStaplingTimer();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    const double delay = m_pollingDelayForTests.value_or(delaySeconds);
    // Whole seconds are precise enough for the polling delays users set (20 s and up) and let the
    // system batch wake-ups; a very coarse timer would round a test's fraction of a second to 0 s
    // and then wait for the next whole second.
    timer->setTimerType(delay >= 1 ? Qt::VeryCoarseTimer : Qt::CoarseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer, onFire] {
        if (m_staplingTimer == timer)
            m_staplingTimer = nullptr;
        timer->deleteLater();
        onFire();
    });
    m_staplingTimer = timer;
    m_clock->start(*timer, std::chrono::milliseconds(qint64(delay * 1000)));
}

void MainWinController::endOperationFlags()
{
    setProgressRunning(false);
    setIsBusy(false);
    setIsSubmitting(false);
    setIsPolling(false);
    setCanCancel(false);
    m_suppressDialogs = false;
}

void MainWinController::doCancel()
{
    MainThread::assertMainThread("MainWinController::doCancel");
    // Stapling is not cancelled (canCancel is off then): the ticket is Apple's already.
    if (!m_operation || m_operation->hasEnded() || !canCancel())
        return;
    const std::shared_ptr<Operation> operation = m_operation;
    stopStaplingTimer();
    operation->logBoldString(QStringLiteral("Process cancelled..."));
    operation->cancel();
    const QString text = isPolling() ? waitingCancelledText : uploadCancelledText;
    finalAlertOrMessage(FailureTitles::processCancelled, text, text);
}

void MainWinController::abandonForClose()
{
    MainThread::assertMainThread("MainWinController::abandonForClose");
    stopStaplingTimer();
    if (m_operation)
        m_operation->cancel();
    m_suppressDialogs = true;
    finalAlertOrMessage(FailureTitles::processCancelled, closedWhileBusyText, closedWhileBusyText);
}

void MainWinController::shutDownRunners()
{
    if (m_ownTaskRunner)
        m_ownTaskRunner->shutDown();
}

// --- direct-submit mode ------------------------------------------------------------------

void MainWinController::prepareForDirectSubmit(const QUrl &item, const std::optional<QString> &identity)
{
    MainThread::assertMainThread("MainWinController::prepareForDirectSubmit");
    // A folder given as "Name.app/" keeps its name.
    const QString path = QDir::cleanPath(item.toLocalFile());
    const QString name = QFileInfo(path).fileName();
    setOriginalAppletURL(QUrl::fromLocalFile(path));
    setOriginalFileName(name);
    m_values->setText(TextRole::appletNameField, abbreviatedPath(path));
    if (m_window)
        m_window->setTitle(m_context.uniqueWindowNameFrom(name, this));
    if (identity)
        m_values->setText(TextRole::identitiesPopupTitle, *identity);
    prepareDirectSubmitUI();
}

void MainWinController::prepareDirectSubmitUI()
{
    MainThread::assertMainThread("MainWinController::prepareDirectSubmitUI");
    changeStatus(interactingStatus);
    setSecondaryActionsVisible(false);
    setStapleOnlyButton(
        QStringLiteral("Cancel"), QString(), QStringLiteral("."), ButtonAction::CancelDirectSubmit);
    setSubmitAppButton(QStringLiteral("Submit Now"), ButtonAction::DirectSubmit);
}

void MainWinController::cancelDirectSubmitUI()
{
    MainThread::assertMainThread("MainWinController::cancelDirectSubmitUI");
    changeStatus(readyStatus);
    setSecondaryActionsVisible(true);
    setStapleOnlyButton(QStringLiteral("Staple Only…"),
        QStringLiteral("Attempts to staple an item that has already been submitted"), QStringLiteral("o"),
        ButtonAction::StapleOnly);
    setSubmitAppButton(QStringLiteral("Submit…"), ButtonAction::Submit);
    m_values->setText(TextRole::appletNameField, QString());
}

// --- sheets --------------------------------------------------------------------------------

QString MainWinController::beginInteraction()
{
    const QString found = statusString();
    changeStatus(interactingStatus);
    return found;
}

void MainWinController::endInteraction(const QString &foundStatus)
{
    // Work under way that moved the word on during the sheet owns it now.
    if (statusString() != interactingStatus)
        return;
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
    auto ended = [self = QPointer<MainWinController>(this), foundStatus, onEnd = std::move(onEnd)](
                     int chosen) {
        if (!self)
            return;
        self->endInteraction(foundStatus);
        if (onEnd)
            onEnd(chosen);
    };
    if (!m_window) {
        ended(int(qMax<qsizetype>(buttons.size(), 1)) - 1);
        return;
    }
    m_window->showAlertSheet(title, text, buttons, std::move(ended));
}

void MainWinController::doDropDMGHelp()
{
    MainThread::assertMainThread("MainWinController::doDropDMGHelp");
    const QString found = beginInteraction();
    if (m_window)
        m_window->endEditing();
    presentSheet(found, dropDMGHelpTitle, dropDMGHelpText, {}, [this](int) {
        if (m_window)
            m_window->focusField(QStringLiteral("providerNameField"));
    });
}

// --- background work -----------------------------------------------------------------------

void MainWinController::runInBackground(std::function<void()> task)
{
    ++m_backgroundTasks;
    BackgroundQueue::run([this, task = std::move(task)] {
        task();
        // Posted after everything the task posted, so those run first.
        MainThread::postToMainThread(this, [this] { backgroundTaskEnded(); });
    });
}

void MainWinController::backgroundTaskEnded()
{
    if (--m_backgroundTasks == 0 && m_releaseWhenIdle)
        deleteLater();
}

void MainWinController::releaseWhenIdle()
{
    MainThread::assertMainThread("MainWinController::releaseWhenIdle");
    m_window = nullptr;
    stopStaplingTimer();
    if (m_operation)
        m_operation->cancel();
    answerHeldCommandCancelled(closedWhileBusyText);
    m_releaseWhenIdle = true;
    if (m_backgroundTasks == 0)
        deleteLater();
}

// --- window values and buttons ------------------------------------------------------------

template <typename T>
void MainWinController::setRole(T &member, const T &value, void (MainWinController::*changed)())
{
    MainThread::assertMainThread("MainWinController role setter");
    if (member == value)
        return;
    member = value;
    emit(this->*changed)();
}

void MainWinController::followDropDMGConfigNames()
{
    m_values->setList(ListRole::dropDMGConfigsPopupItems, m_context.dropDMGConfigNames());
}

void MainWinController::setSubmitAppButton(const QString &title, ButtonAction action)
{
    MainThread::assertMainThread("MainWinController::setSubmitAppButton");
    if (title == m_submitAppButtonTitle && action == m_submitAppButtonAction)
        return;
    m_submitAppButtonTitle = title;
    m_submitAppButtonAction = action;
    emit submitAppButtonChanged();
}

void MainWinController::setStapleOnlyButton(
    const QString &title, const QString &toolTip, const QString &shortcut, ButtonAction action)
{
    MainThread::assertMainThread("MainWinController::setStapleOnlyButton");
    if (title == m_stapleOnlyButtonTitle && toolTip == m_stapleOnlyButtonToolTip
        && shortcut == m_stapleOnlyButtonShortcut && action == m_stapleOnlyButtonAction)
        return;
    m_stapleOnlyButtonTitle = title;
    m_stapleOnlyButtonToolTip = toolTip;
    m_stapleOnlyButtonShortcut = shortcut;
    m_stapleOnlyButtonAction = action;
    emit stapleOnlyButtonChanged();
}

void MainWinController::setSecondaryActionsVisible(bool visible)
{
    setRole(m_secondaryActionsVisible, visible, &MainWinController::secondaryActionsVisibleChanged);
}
