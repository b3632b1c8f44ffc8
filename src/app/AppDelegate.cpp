#include "AppDelegate.h"

#include "app/AboutController.h"
#include "app/LaunchProbes.h"
#include "gui/DocumentDefaultsSheets.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"
#include "gui/Panels.h"
#include "gui/TabGroupFrame.h"
#include "gui/WindowOrder.h"
#include "job/DocumentDefaults.h"
#include "job/DropDMGConfigurations.h"
#include "job/MainWinController.h"
#include "job/SettingsKeys.h"
#include "job/SubmissionResume.h"
#include "job/ToolDiscovery.h"
#include "platform/Defaults.h"
#include "platform/LogCategories.h"
#include "platform/MainThread.h"
#include "scripting/ScriptingService.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

const QString AppDelegate::loadingStatus = QStringLiteral("loading");
const QString AppDelegate::showWhenActiveKey = QStringLiteral("userInfoShowWhenActiveKey");

namespace {

const QString noToolTitle = QStringLiteral("Xcode or Transporter Not Found");
const QString noToolAdvice = QStringLiteral(
    "Notarization cannot be performed without either Xcode.app 10.2 or later installed and running, or "
    "Transporter.app 1.1 or later installed. Both are free downloads from the Apple Store. You should "
    "install one or the other and run it at least once before trying to run Kestrane again.");
const QString quitNotice = QStringLiteral("Kestrane will now quit.");

// Off the Mac, Apple's tools come from a system root; say how to give Kestrane one.
QString noToolText()
{
#ifdef Q_OS_MACOS
    return noToolAdvice + QStringLiteral("\n\n") + quitNotice;
#else
    return noToolAdvice
        + QStringLiteral(
            "\n\nOn this system Kestrane runs Apple's tools from a system root: set "
            "KESTRANE_SYSTEM_ROOT to a folder that holds them, such as the simulator's root "
            "that \"make sim-root\" builds from Kestrane's sources (\"make run\" starts Kestrane "
            "with it).\n\n")
        + quitNotice;
#endif
}

} // namespace

AppDelegate::AppDelegate(
    Defaults &defaults, ModifierQuery modifiers, const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_modifiers(modifiers ? std::move(modifiers) : ModifierQuery(&QGuiApplication::queryKeyboardModifiers))
    , m_bus(bus)
{
    DocumentDefaults::registerApplicationSettings(defaults);
    m_windows = std::make_unique<JobWindows>(defaults);
    m_dropDMG = std::make_unique<DropDMGConfigurations>(m_windows->context(), bus);
    connect(m_windows.get(), &JobWindows::aboutRequested, this, &AppDelegate::doShowAboutPanel);
    connect(m_windows.get(), &JobWindows::resetDocumentDefaultsRequested, this,
        &AppDelegate::doResetDocumentDefaults);
    connect(m_windows.get(), &JobWindows::quitRequested, this, &AppDelegate::terminate);
    connect(m_windows.get(), &JobWindows::openFilesRequested, this, &AppDelegate::openFiles);
    connect(m_windows.get(), &JobWindows::itemChosen, this,
        [this](MainWinController *controller, const QString &path) {
            // An item dropped or browsed for is prepared as an opened one is; a window at work
            // keeps its item.
            if (!ToolDiscovery::isOpenableItem(path))
                return;
            if (controller->statusString() != readyStatus || controller->isBusy()) {
                QApplication::beep();
                return;
            }
            controller->prepareForDirectSubmit(QUrl::fromLocalFile(path), std::nullopt);
        });

    ApplicationHost host;
    host.statusString = [this] { return m_statusString; };
    host.openFiles = [this](const QStringList &paths) { launchedAgain(paths); };
    host.quit = [this] { m_windows->doQuit(); };
    host.isActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    m_scripting = std::make_unique<ScriptingService>(m_windows->context(), std::move(host), bus);
    connect(this, &AppDelegate::statusStringChanged, m_scripting.get(),
        &ScriptingService::applicationStatusChanged);
    m_probes = std::make_unique<LaunchProbes>(m_windows->context().taskMaster());
    connect(m_probes.get(), &LaunchProbes::arrived, this, [this] {
        if (m_firstWindowsMade)
            finishLaunching();
        else if (m_noToolFound)
            takeProbedValues();
    });
}

AppDelegate::~AppDelegate()
{
    m_scripting.reset();
    m_dropDMG.reset();
    m_windows.reset();
    m_probes.reset();
}

void AppDelegate::applicationWillFinishLaunching()
{
    MainThread::assertMainThread("AppDelegate::applicationWillFinishLaunching");
    // Notifications are posted by the jobs through the desktop's notification service, which
    // asks shouldPresentNotification(); there is no centre to become the delegate of.
    m_windows->context().setLaunching(true);
    m_probes->listIdentities();
    // altool is looked for here (a bus query and a few file checks) so that its version is read
    // while the event loop starts; without one the second half says so.
    const bool altHeld = m_modifiers().testFlag(Qt::AltModifier);
    const bool preferXcode = m_defaults.boolValue(SettingsKeys::preferXcodeAltool);
    m_altoolPath = ToolDiscovery::findAltool(preferXcode, altHeld, m_bus);
    // notarytool needs no running Xcode: a few file checks say whether the installed one has it.
    m_windows->context().setHasNotarytool(ToolDiscovery::xcodeHasNotarytool());
    if (m_altoolPath) {
        m_windows->context().setAltoolPath(*m_altoolPath);
        m_probes->readAltoolVersion(*m_altoolPath);
    }
    // Subscribed before the first query, so a change made while it runs is not lost.
    m_dropDMG->startListening();
    m_dropDMG->checkForDropDMG();
    changeStatus(loadingStatus);
    m_windows->context().createTaskMasters();
    m_droppedURLs.reset();
}

void AppDelegate::applicationDidFinishLaunching()
{
    MainThread::assertMainThread("AppDelegate::applicationDidFinishLaunching");
    if (!m_altoolPath) {
        noToolFound();
        return;
    }
    m_firstWindowsMade = true;

    // Without windows, scripts make the documents they need.
    if (!m_droppedURLs && !m_headless)
        m_windows->addedDocument();
    // No software-update framework runs here: the desktop's package manager updates Kestrane.
    if (m_droppedURLs)
        loadDroppedURLs(*std::exchange(m_droppedURLs, std::nullopt));
    // The probes may have answered before the event loop turned.
    if (!m_probes->isWaiting())
        finishLaunching();
}

void AppDelegate::takeProbedValues()
{
    if (const std::optional<SigningIdentityLists> &identities = m_probes->identities()) {
        m_windows->context().setIdentities(identities->identities);
        m_windows->context().setInstallerIdentities(identities->installerIdentities);
    }
    if (const std::optional<uint> &version = m_probes->altoolVersion())
        m_windows->context().setAltoolVersionNumber(*version);
    // The jobs take the values, then the scripts' waiting calls are answered.
    m_windows->context().setLaunching(false);
}

void AppDelegate::finishLaunching()
{
    MainThread::assertMainThread("AppDelegate::finishLaunching");
    changeStatus(readyStatus);
    takeProbedValues();
    if (!m_headless)
        offerToReattach();
    emit launchFinished();
}

void AppDelegate::offerToReattach()
{
    const QList<ResumePoint> points = SubmissionResume::reattachable();
    if (points.isEmpty())
        return;
    QStringList lines;
    for (const ResumePoint &point : points)
        lines.append(QStringLiteral("• %1 (%2)").arg(point.originalFileName, point.record.requestUUID));
    // clang-format off
    const QString text = QStringLiteral("Kestrane stopped while these submissions were still processing at Apple:\n\n%1\n\nRe-attach to wait for their verdicts and staple them as if Kestrane had never stopped?").arg(lines.join(QLatin1Char('\n')));
    // clang-format on
    changeStatus(interactingStatus);
    // The callback holds its own copy of points, because the local list may be gone by the time
    // the user answers.
    Panels::showAlert(QStringLiteral("Submissions Still at Apple"), text,
        {QStringLiteral("Re-attach"), QStringLiteral("Not Now")}, [this, points](const PanelAnswer &answer) {
            // The status returns to ready for either answer, before any job is resumed.
            changeStatus(readyStatus);
            // Buttons are numbered in list order: 0 is "Re-attach", and any other value leaves the
            // submissions alone.
            if (answer.button != 0)
                return;
            // Each submission gets a document of its own; where none could be made, that
            // submission is passed over and the loop goes on.
            for (const ResumePoint &point : points) {
                if (MainWinController *job = m_windows->addedDocument())
                    SubmissionResume::resume(*job, point);
            }
        });
}

void AppDelegate::applicationWillTerminate()
{
    // Ends the listening that applicationWillFinishLaunching() started.
    m_dropDMG->stopListening();
}

// Call this before applicationDidFinishLaunching(), which reads the flag to decide on the first
// window, the re-attach offer and how a missing tool is reported. The windows keep their own copy
// of the setting, so both are set together.
void AppDelegate::setHeadless(bool headless)
{
    m_headless = headless;
    m_windows->setHeadless(headless);
}

void AppDelegate::noToolFound()
{
    // Scripts are answered (refused while the alert shows) once the identities are listed.
    m_noToolFound = true;
    if (!m_probes->isWaiting())
        takeProbedValues();
    if (m_headless) {
        qCCritical(appLog, "%s\n%s", qPrintable(noToolTitle), qPrintable(noToolText()));
        terminate();
        return;
    }
    changeStatus(interactingStatus);
    QApplication::beep();
    Panels::showAlert(
        noToolTitle, noToolText(), {QStringLiteral("OK")}, [this](const PanelAnswer &) { terminate(); });
}

void AppDelegate::terminate()
{
    // Listening stops before the signal, so it has ended by the time receivers begin to quit.
    applicationWillTerminate();
    emit terminateRequested();
}

void AppDelegate::changeStatus(const std::optional<QString> &status)
{
    MainThread::assertMainThread("AppDelegate::changeStatus");
    // An absent value means no change. A repeated word emits nothing, so receivers hear of real
    // changes only.
    if (!status || *status == m_statusString)
        return;
    m_statusString = *status;
    emit statusStringChanged(m_statusString);
}

void AppDelegate::openFiles(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : ToolDiscovery::openableItems(paths))
        urls.append(QUrl::fromLocalFile(path));
    if (m_statusString == loadingStatus && !m_firstWindowsMade) {
        // Launch opens them; a second batch before that joins the first.
        if (!m_droppedURLs)
            m_droppedURLs.emplace();
        m_droppedURLs->append(urls);
        return;
    }
    loadDroppedURLs(urls);
    bringToFront();
}

// Does not look at the status; callers decide when items may open. The answer has one controller
// per URL, in the same order.
QList<MainWinController *> AppDelegate::loadDroppedURLs(const QList<QUrl> &urls)
{
    QList<MainWinController *> controllers;
    for (const QUrl &url : urls) {
        MainWinController *controller = m_windows->addedDocument();
        controller->prepareForDirectSubmit(url, std::nullopt);
        controllers.append(controller);
    }
    return controllers;
}

void AppDelegate::launchedAgain(const QStringList &paths)
{
    // A launch without items asks for a window, as a desktop launcher's click does.
    if (paths.isEmpty() && (m_statusString != loadingStatus || m_firstWindowsMade)) {
        m_windows->addedDocument();
        bringToFront();
        return;
    }
    openFiles(paths);
}

void AppDelegate::bringToFront()
{
    // With no frame, as when documents are windowless, there is nothing to raise.
    if (TabGroupFrame *frame = m_windows->windowOrder().frontmostFrame()) {
        frame->raise();
        frame->activateWindow();
    }
}

bool AppDelegate::shouldPresentNotification(const QVariantMap &userInfo)
{
    // A missing key gives an invalid QVariant, which reads as false, so a notification without the
    // key is not presented.
    return userInfo.value(showWhenActiveKey).toBool();
}

void AppDelegate::doShowAboutPanel()
{
    AboutController::doShowAboutPanel();
}

void AppDelegate::doResetDocumentDefaults()
{
    // The sheet code reports its status words through the callback, so they pass the same checks
    // in changeStatus() as any other.
    DocumentDefaultsSheets::doResetDocumentDefaults(
        m_defaults, [this](const QString &status) { changeStatus(status); });
}
