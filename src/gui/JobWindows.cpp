#include "JobWindows.h"

#include "gui/ApplicationInfo.h"
#include "gui/JobWindowWidget.h"
#include "gui/MainMenu.h"
#include "gui/Panels.h"
#include "gui/TabGroupFrame.h"
#include "gui/WindowOrder.h"
#include "job/BackgroundQueue.h"
#include "job/MainWinController.h"
#include "platform/LogCategories.h"
#include "tasks/TavoTaskMaster.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSet>
#include <QTextBrowser>
#include <QThreadPool>
#include <QTimer>

#include <cstdlib>

namespace {
const QString untitled = QStringLiteral("Untitled");
const QString numberedTitle = QStringLiteral("%1-%2");
constexpr int firstNumber = 2;
constexpr int lastNumber = 99;
// The user guide's window at first.
constexpr QSize userGuideSize(760, 680);
// The height a window manager's title bar may take above a frame, in pixels.
constexpr int titleBarAllowance = 40;
// How far a new frame is placed from the frontmost one.
constexpr int cascadeOffset = 28;
// How much of a cascaded frame must stay on the screen.
constexpr int cascadeRoom = 200;

MainMenu *menuOf(const TabGroupFrame *frame)
{
    return frame ? frame->menuBar()->findChild<MainMenu *>() : nullptr;
}

TabGroupFrame *frameOf(const MainMenu &menu)
{
    return qobject_cast<TabGroupFrame *>(menu.parent()->parent()); // menu -> menu bar -> frame
}

// Edit commands go to the widget with the keyboard focus, as its own slots.
void sendToFocus(const char *slot)
{
    if (QWidget *focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}
} // namespace

JobWindows::JobWindows(Defaults &defaults, QObject *parent)
    : ApplicationContext(defaults, parent)
    , m_order(new WindowOrder(this))
{
    // The application keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(m_order, &WindowOrder::orderChanged, this, &JobWindows::windowListChanged);
    // Merge All Windows and the do-again item of every frame depend on the other windows.
    connect(this, &JobWindows::windowListChanged, this, &JobWindows::revalidateAll);
}

JobWindows::~JobWindows()
{
    QSet<TabGroupFrame *> frames;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (TabGroupFrame *frame = TabGroupFrame::frameOf(entry.window))
            frames.insert(frame);
    }
    m_entries.clear();
    qDeleteAll(frames);
    endBackgroundWork();
    // The jobs read this context: they go with it rather than on a later turn of the loop.
    for (const QPointer<MainWinController> &job : std::as_const(m_jobs))
        delete job.data();
}

namespace {
constexpr int quitWaitBoundMs = 15000;
} // namespace

void JobWindows::endBackgroundWork()
{
    // No task may outlive the context it reads: running tools are ended as by "Close", the queue
    // is drained, and what the tasks posted to their jobs is delivered while the context is here.
    for (const QPointer<MainWinController> &job : std::as_const(m_jobs)) {
        if (job && job->runningBackgroundTasks() > 0)
            job->abandonForClose();
        if (job)
            job->shutDownRunners();
    }
    if (hasTaskMasters()) {
        taskMaster().shutDown();
        uploadTaskMaster().shutDown();
    }
    // Ended tools are killed within seconds (the runner escalates to SIGKILL), so this bound is
    // reached only by a task stuck outside any tool. Quitting must not hang on it, and the jobs
    // cannot be destroyed under it: leave at once (every file we write is replaced atomically).
    if (!BackgroundQueue::pool().waitForDone(quitWaitBoundMs)) {
        qCCritical(guiLog,
            "Kestrane: background work did not end within %d ms; quitting without waiting for it.",
            quitWaitBoundMs);
        std::_Exit(EXIT_FAILURE);
    }
    for (const QPointer<MainWinController> &job : std::as_const(m_jobs)) {
        if (job)
            QCoreApplication::sendPostedEvents(job);
    }
}

// --- creating --------------------------------------------------------------------------------

MainWinController *JobWindows::makeDocument()
{
    auto *job = new MainWinController(*this);
    m_jobs.removeAll(nullptr);
    m_jobs.append(job);
    return job;
}

JobWindowWidget *JobWindows::makeWindow()
{
    MainWinController *job = makeDocument();
    auto *window = new JobWindowWidget(job);
    job->windowDidLoad();
    window->setTitle(uniqueWindowNameFrom(std::nullopt));
    m_entries.append({job, window});
    // The do-again item follows the frontmost job, wherever its menu is: every frame revalidates.
    connect(window, &JobWindowWidget::menuStateChanged, this, &JobWindows::revalidateAll);
    connect(window, &JobWindowWidget::itemsDropped, this, &JobWindows::openFilesRequested);
    connect(window, &JobWindowWidget::itemChosen, this,
        [this, job](const QString &path) { emit itemChosen(job, path); });
    connect(window, &JobWindowWidget::closeCancelled, this, [this] { m_quitting = false; });
    return window;
}

TabGroupFrame *JobWindows::makeFrame()
{
    auto *frame = new TabGroupFrame;
    auto *menu = new MainMenu(frame->menuBar());
    connect(menu, &MainMenu::triggered, this, [this, frame](MenuAction action) { perform(action, frame); });
    connect(menu, &MainMenu::menuNeedsUpdate, this,
        [this, menu](QMenu *updating) { menuNeedsUpdate(*menu, updating); });
    connect(frame, &TabGroupFrame::showingTabChanged, this, [this, frame] {
        revalidate(frame);
        emit windowListChanged();
    });
    return frame;
}

void JobWindows::place(TabGroupFrame *frame, const TabGroupFrame *front)
{
    const QScreen *screen = front ? front->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // Never taller or wider than the screen leaves, title bar included: a small or scaled screen
    // would otherwise hide the log, the status and Cancel below its edge.
    if (available.isValid())
        frame->resize(frame->size().boundedTo(available.size() - QSize(0, titleBarAllowance)));
    QRect wanted(QPoint(), frame->size());
    if (!front) {
        wanted.moveCenter(available.center());
    } else {
        wanted.moveTopLeft(front->pos() + QPoint(cascadeOffset, cascadeOffset));
        // A cascade whose corner nears the screen's far edges starts again from its top-left.
        const QRect cornerRoom = available.adjusted(0, 0, -cascadeRoom, -cascadeRoom);
        if (available.isValid() && !cornerRoom.contains(wanted.topLeft()))
            wanted.moveTopLeft(available.topLeft() + QPoint(cascadeOffset, cascadeOffset));
    }
    if (available.isValid())
        wanted.moveTopLeft(
            QPoint(qMax(wanted.left(), available.left()), qMax(wanted.top(), available.top())));
    frame->move(wanted.topLeft());
}

void JobWindows::showFrame(TabGroupFrame *frame)
{
    m_order->track(frame);
    frame->show();
    frame->raise();
    frame->activateWindow();
    m_order->bringToFront(frame);
    revalidate(frame);
}

MainWinController *JobWindows::newDocument(int tag)
{
    if (m_headless) {
        MainWinController *job = makeDocument();
        job->windowDidLoad();
        m_entries.append({job, nullptr});
        emit windowListChanged();
        return job;
    }
    JobWindowWidget *window = makeWindow();
    TabGroupFrame *front = m_order->frontmostFrame();
    if (tag == tabTag && front) {
        front->addTab(window);
        showFrame(front);
    } else {
        TabGroupFrame *frame = makeFrame();
        frame->addTab(window);
        frame->resize(frame->sizeHint());
        place(frame, front);
        showFrame(frame);
    }
    emit windowListChanged();
    return window->controller();
}

MainWinController *JobWindows::addedDocument()
{
    return newDocument(separateWindowTag);
}

// --- naming and the list ---------------------------------------------------------------------

QString JobWindows::uniqueWindowNameFrom(
    const std::optional<QString> &base, const MainWinController *renaming) const
{
    QString start = base.value_or(untitled);
    QSet<QString> titles;
    for (const Entry &entry : m_entries) {
        if (entry.controller != renaming && entry.window)
            titles.insert(entry.window->title());
    }
    if (!titles.contains(start))
        return start;
    for (int number = firstNumber; number <= lastNumber; ++number) {
        // One arg() call: a "%1" inside the base must stay as it is.
        const QString candidate = numberedTitle.arg(start, QString::number(number));
        if (!titles.contains(candidate))
            return candidate;
    }
    return start;
}

void JobWindows::removeWindowController(MainWinController *controller)
{
    m_entries.removeIf([controller](const Entry &entry) { return entry.controller == controller; });
    emit windowListChanged();
    if ((m_quitting || m_quitsWithLastWindow) && m_entries.isEmpty()) {
        m_quitting = false;
        emit quitRequested();
    }
}

QList<MainWinController *> JobWindows::allControllers() const
{
    QList<MainWinController *> controllers;
    for (const Entry &entry : m_entries)
        controllers.append(entry.controller);
    return controllers;
}

JobWindowWidget *JobWindows::windowOf(const MainWinController *controller) const
{
    for (const Entry &entry : m_entries) {
        if (entry.controller == controller)
            return entry.window;
    }
    return nullptr;
}

JobWindowWidget *JobWindows::jobWindow(QWidget *page)
{
    return qobject_cast<JobWindowWidget *>(page);
}

QList<JobWindowWidget *> JobWindows::orderedWindows() const
{
    QList<JobWindowWidget *> windows;
    for (QWidget *page : m_order->orderedWindows()) {
        if (JobWindowWidget *window = jobWindow(page))
            windows.append(window);
    }
    return windows;
}

JobWindowWidget *JobWindows::frontmostWindow() const
{
    const QList<JobWindowWidget *> windows = orderedWindows();
    return windows.isEmpty() ? nullptr : windows.constFirst();
}

MainWinController *JobWindows::frontmostPseudoDocument() const
{
    JobWindowWidget *window = frontmostWindow();
    return window ? window->controller() : nullptr;
}

QList<JobWindowWidget *> JobWindows::allOrderedWindows() const
{
    QList<JobWindowWidget *> windows;
    for (QWidget *page : m_order->allOrderedWindows()) {
        if (JobWindowWidget *window = jobWindow(page))
            windows.append(window);
    }
    return windows;
}

QList<MainWinController *> JobWindows::orderedPseudoDocuments() const
{
    QList<MainWinController *> controllers;
    if (m_headless) {
        // Newest first, as a new window comes to the front.
        for (auto entry = m_entries.crbegin(); entry != m_entries.crend(); ++entry)
            controllers.append(entry->controller);
        return controllers;
    }
    for (JobWindowWidget *window : allOrderedWindows()) {
        if (MainWinController *controller = window->controller())
            controllers.append(controller);
    }
    return controllers;
}

void JobWindows::doCloseAll()
{
    QList<QPointer<JobWindowWidget>> windows;
    for (JobWindowWidget *window : allOrderedWindows())
        windows.append(window);
    for (const QPointer<JobWindowWidget> &window : windows) {
        if (window)
            window->close();
    }
}

void JobWindows::doQuit()
{
    if (m_headless) {
        for (MainWinController *controller : allControllers()) {
            if (controller->isBusy())
                controller->abandonForClose();
            removeWindowController(controller);
            controller->releaseWhenIdle();
        }
        emit quitRequested();
        return;
    }
    m_quitting = true;
    doCloseAll();
    if (m_entries.isEmpty()) {
        m_quitting = false;
        emit quitRequested();
    }
}

// --- the window operations of scripts --------------------------------------------------------

TabGroupFrame *JobWindows::frameOfJob(const MainWinController *controller) const
{
    return TabGroupFrame::frameOf(windowOf(controller));
}

QList<MainWinController *> JobWindows::orderedWindowControllers() const
{
    QList<MainWinController *> controllers;
    for (JobWindowWidget *window : orderedWindows())
        controllers.append(window->controller());
    return controllers;
}

bool JobWindows::hasWindow(const MainWinController *controller) const
{
    return windowOf(controller) != nullptr;
}

QList<MainWinController *> JobWindows::tabbedWindows(const MainWinController *controller) const
{
    QList<MainWinController *> controllers;
    const TabGroupFrame *frame = frameOfJob(controller);
    if (!frame || frame->tabs().size() < 2)
        return controllers;
    for (QWidget *page : frame->tabs()) {
        if (JobWindowWidget *window = jobWindow(page))
            controllers.append(window->controller());
    }
    return controllers;
}

MainWinController *JobWindows::selectedTab(const MainWinController *controller) const
{
    const TabGroupFrame *frame = frameOfJob(controller);
    JobWindowWidget *showing = frame ? jobWindow(frame->showingTab()) : nullptr;
    return showing ? showing->controller() : nullptr;
}

void JobWindows::selectTab(MainWinController *controller)
{
    if (TabGroupFrame *frame = frameOfJob(controller))
        frame->showTab(windowOf(controller));
}

void JobWindows::removeFromTabGroup(MainWinController *controller)
{
    TabGroupFrame *frame = frameOfJob(controller);
    if (!frame || frame->tabs().size() < 2)
        return;
    JobWindowWidget *window = windowOf(controller);
    TabGroupFrame *own = makeFrame();
    frame->removeTab(window);
    own->addTab(window);
    window->show();
    own->setGeometry(frame->geometry());
    showFrame(own);
}

void JobWindows::insertIntoTabGroup(MainWinController *controller, MainWinController *member, int position)
{
    TabGroupFrame *target = frameOfJob(member);
    TabGroupFrame *source = frameOfJob(controller);
    JobWindowWidget *window = windowOf(controller);
    if (!target || !source || !window)
        return;
    // Taken out first, so a frame left empty goes and a move within the group counts without it.
    source->removeTab(window);
    target->insertTab(window, position);
    window->show();
    emit windowListChanged();
}

void JobWindows::moveWindowToPosition(MainWinController *controller, int position)
{
    if (TabGroupFrame *frame = frameOfJob(controller))
        m_order->moveTo(frame, position);
}

void JobWindows::orderWindowAbove(MainWinController *controller, MainWinController *other)
{
    TabGroupFrame *frame = frameOfJob(controller);
    TabGroupFrame *below = frameOfJob(other);
    if (!frame || !below || frame == below)
        return;
    m_order->moveTo(frame, int(m_order->frames().indexOf(below)));
}

std::optional<QRect> JobWindows::windowFrame(const MainWinController *controller) const
{
    const TabGroupFrame *frame = frameOfJob(controller);
    if (!frame)
        return std::nullopt;
    return frame->geometry();
}

void JobWindows::setWindowFrame(MainWinController *controller, const QRect &frame)
{
    if (TabGroupFrame *group = frameOfJob(controller))
        group->setGeometry(frame);
}

void JobWindows::bringAllWindowsToFront()
{
    const QList<TabGroupFrame *> frames = m_order->frames();
    for (auto frame = frames.crbegin(); frame != frames.crend(); ++frame)
        (*frame)->raise();
    if (!frames.isEmpty())
        frames.constFirst()->activateWindow();
}

void JobWindows::closeDocument(MainWinController *controller)
{
    if (JobWindowWidget *window = windowOf(controller)) {
        window->doCloseDocument(JobWindowWidget::CloseSender::Script);
        return;
    }
    closeWindowless(controller);
}

void JobWindows::closeWindowless(MainWinController *controller)
{
    // As a window's close: the script's command is answered first, the close follows.
    QTimer::singleShot(0, this, [this, job = QPointer<MainWinController>(controller)] {
        if (!job || !allControllers().contains(job.data()))
            return;
        if (job->isBusy())
            job->abandonForClose();
        removeWindowController(job);
        job->releaseWhenIdle();
    });
}

// --- menus -----------------------------------------------------------------------------------

std::optional<QString> JobWindows::doAgainTitle(uint lastAction)
{
    switch (lastAction) {
    case MainWinController::noAction:
    case MainWinController::submitAction:
        return QStringLiteral("Submit Again");
    case MainWinController::stapleOnlyAction:
        return QStringLiteral("Staple Again");
    case MainWinController::signOnlyAction:
        return QStringLiteral("Sign Again");
    default:
        return std::nullopt;
    }
}

void JobWindows::menuNeedsUpdate(MainMenu &menu, QMenu *updating)
{
    if (updating == menu.windowMenu())
        updateWindowList(menu, updating);
    if (updating != menu.fileMenu())
        return;
    const MainWinController *front = frontmostPseudoDocument();
    const uint lastAction = front ? front->lastAction() : MainWinController::noAction;
    QAction *item = menu.action(MenuAction::DoAgain);
    if (const std::optional<QString> title = doAgainTitle(lastAction)) {
        item->setText(*title);
        item->setProperty("repeatedAction", lastAction);
    }
    revalidate(frameOf(menu));
}

bool JobWindows::validateMenuItem(MenuAction action, TabGroupFrame *frame) const
{
    JobWindowWidget *window = frame ? jobWindow(frame->showingTab()) : nullptr;
    switch (action) {
    case MenuAction::DoAgain: {
        const MainMenu *menu = menuOf(frame);
        const uint repeated = menu ? menu->action(action)->property("repeatedAction").toUInt() : 0;
        return repeated != MainWinController::noAction && window && window->validateMenuItem(action);
    }
    case MenuAction::ShowPreviousTab:
    case MenuAction::ShowNextTab:
    case MenuAction::MoveTabToNewWindow:
        return frame && frame->tabs().size() > 1;
    case MenuAction::MergeAllWindows:
        return m_order->frames().size() > 1;
    case MenuAction::Close:
    case MenuAction::CloseWindow:
    case MenuAction::Print:
    case MenuAction::PageSetup:
        return window != nullptr;
    default:
        return !isJobAction(action) || (window && window->validateMenuItem(action));
    }
}

void JobWindows::revalidateAll()
{
    for (TabGroupFrame *frame : m_order->frames())
        revalidate(frame);
}

void JobWindows::revalidate(TabGroupFrame *frame)
{
    if (MainMenu *menu = menuOf(frame))
        menu->validate([this, frame](MenuAction action) { return validateMenuItem(action, frame); });
}

void JobWindows::perform(MenuAction action, TabGroupFrame *frame)
{
    if (!validateMenuItem(action, frame)) {
        QApplication::beep();
        return;
    }
    switch (action) {
    case MenuAction::NewWindow:
        newDocument(separateWindowTag);
        break;
    case MenuAction::NewTab:
        newDocument(tabTag);
        break;
    case MenuAction::CloseAll:
        doCloseAll();
        break;
    case MenuAction::Quit:
        doQuit();
        break;
    case MenuAction::Undo:
        sendToFocus("undo");
        break;
    case MenuAction::Redo:
        sendToFocus("redo");
        break;
    case MenuAction::Cut:
        sendToFocus("cut");
        break;
    case MenuAction::Copy:
        sendToFocus("copy");
        break;
    case MenuAction::Paste:
        sendToFocus("paste");
        break;
    case MenuAction::SelectAll:
        sendToFocus("selectAll");
        break;
    case MenuAction::ResetDocumentDefaults:
        emit resetDocumentDefaultsRequested();
        break;
    case MenuAction::Minimize:
        frame->showMinimized();
        break;
    case MenuAction::ShowPreviousTab:
    case MenuAction::ShowNextTab: {
        const QList<QWidget *> tabs = frame->tabs();
        const qsizetype step = action == MenuAction::ShowNextTab ? 1 : tabs.size() - 1;
        frame->showTab(tabs.at((frame->indexOf(frame->showingTab()) + step) % tabs.size()));
        break;
    }
    case MenuAction::MoveTabToNewWindow:
        moveTabToNewWindow(frame);
        break;
    case MenuAction::MergeAllWindows:
        mergeAllWindows(frame);
        break;
    case MenuAction::ShowUserGuide:
        doShowUserGuide();
        break;
    case MenuAction::SendUsEmail:
        doSendUsEmail();
        break;
    case MenuAction::VisitOurWebsite:
        doVisitOurWebsite();
        break;
    case MenuAction::ShowUsersForum:
        doShowUsersForum();
        break;
    case MenuAction::About:
        emit aboutRequested();
        break;
    default:
        if (JobWindowWidget *window = jobWindow(frame->showingTab()))
            window->perform(action);
        break;
    }
}

void JobWindows::updateWindowList(MainMenu &menu, QMenu *windowMenu)
{
    const QList<QAction *> items = windowMenu->actions();
    const qsizetype first = items.indexOf(menu.windowListSeparator()) + 1;
    for (qsizetype index = first; index < items.size(); ++index)
        delete items.at(index);
    const TabGroupFrame *own = frameOf(menu);
    for (const Entry &entry : std::as_const(m_entries)) {
        QPointer<JobWindowWidget> window = entry.window;
        if (!window)
            continue;
        QAction *item = windowMenu->addAction(window->title());
        item->setCheckable(true);
        item->setChecked(own && own->showingTab() == window);
        connect(item, &QAction::triggered, this, [this, window] {
            if (TabGroupFrame *frame = window ? TabGroupFrame::frameOf(window) : nullptr) {
                frame->showTab(window);
                showFrame(frame);
            }
        });
    }
}

void JobWindows::moveTabToNewWindow(TabGroupFrame *frame)
{
    QWidget *page = frame->showingTab();
    TabGroupFrame *target = makeFrame();
    frame->removeTab(page);
    target->addTab(page);
    page->show();
    target->resize(frame->size());
    place(target, frame);
    showFrame(target);
}

void JobWindows::mergeAllWindows(TabGroupFrame *frame)
{
    for (TabGroupFrame *other : m_order->frames()) {
        if (other == frame)
            continue;
        for (QWidget *page : other->tabs()) {
            other->removeTab(page);
            frame->addTab(page);
            page->show();
        }
    }
    showFrame(frame);
}

// --- help ------------------------------------------------------------------------------------

void JobWindows::openHelpAddress(const QUrl &address)
{
    if (QDesktopServices::openUrl(address))
        return;
    // clang-format off
    Panels::showAlert(QStringLiteral("Cannot Open Address"),
        QStringLiteral("No application on this computer opens %1 addresses. The address is %2.")
            .arg(address.scheme(), address.toDisplayString()),
        {QStringLiteral("OK")}, [](const PanelAnswer &) {}, MessagePanel::Icon::Critical);
    // clang-format on
}

// The guide as installed beside the program, with its pictures, in a window of its own; one
// window however often it is asked for.
void JobWindows::doShowUserGuide()
{
    const std::optional<QString> guide = ApplicationInfo::userGuidePath();
    if (!guide) {
        Panels::showAlert(
            QStringLiteral("User Guide Not Found"),
            QStringLiteral(
                "The user guide is not installed. It is docs/user-guide.md in Kestrane's sources."),
            {QStringLiteral("OK")}, [](const PanelAnswer &) {}, MessagePanel::Icon::Critical);
        return;
    }
    if (!m_userGuide) {
        m_userGuide = new QTextBrowser;
        m_userGuide->setObjectName(QStringLiteral("userGuide"));
        m_userGuide->setAttribute(Qt::WA_DeleteOnClose);
        m_userGuide->setWindowTitle(QStringLiteral("Kestrane User Guide"));
        m_userGuide->setOpenExternalLinks(true);
        m_userGuide->resize(userGuideSize);
        m_userGuide->setSource(QUrl::fromLocalFile(*guide), QTextDocument::MarkdownResource);
    }
    m_userGuide->show();
    m_userGuide->raise();
    m_userGuide->activateWindow();
}

void JobWindows::doSendUsEmail()
{
    openHelpAddress(QUrl(QStringLiteral("mailto:") + ApplicationInfo::supportEmail()));
}

void JobWindows::doVisitOurWebsite()
{
    openHelpAddress(QUrl(ApplicationInfo::websiteURL()));
}

void JobWindows::doShowUsersForum()
{
    openHelpAddress(QUrl(ApplicationInfo::forumURL()));
}

// Compiled here, where the job is a complete type, so its pointer travels as a QObject pointer.
#include "moc_JobWindows.cpp"
