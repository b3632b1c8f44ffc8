#include "JobWindows.h"

#include "gui/JobMenus.h"
#include "gui/JobWindowWidget.h"
#include "gui/MainMenu.h"
#include "gui/TabGroupFrame.h"
#include "gui/WindowOrder.h"
#include "job/BackgroundQueue.h"
#include "job/MainWinController.h"
#include "platform/HeapTrim.h"
#include "platform/LogCategories.h"
#include "tasks/TavoTaskMaster.h"

#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <cstdlib>

namespace {
const QString untitled = QStringLiteral("Untitled");
const QString numberedTitle = QStringLiteral("%1-%2");
constexpr int firstNumber = 2;
// How long after the last job or window went the freed memory is returned: a batch of closing
// windows is returned once.
constexpr int heapTrimDelayMs = 1000;
constexpr int lastNumber = 99;
// The height a window manager's title bar may take above a frame, in pixels.
constexpr int titleBarAllowance = 40;
// How far a new frame is placed from the frontmost one.
constexpr int cascadeOffset = 28;
// How much of a cascaded frame must stay on the screen.
constexpr int cascadeRoom = 200;

} // namespace

JobWindows::JobWindows(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_context(defaults)
    , m_order(new WindowOrder(this))
    , m_menus(new JobMenus(*this))
{
    m_context.setDocuments(this);
    // The application keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(m_order, &WindowOrder::orderChanged, &m_context, &ApplicationContext::windowListChanged);
    // Merge All Windows and the do-again item of every frame depend on the other windows.
    connect(&m_context, &ApplicationContext::windowListChanged, m_menus, &JobMenus::revalidateAll);
    m_heapTrim.setSingleShot(true);
    m_heapTrim.setInterval(heapTrimDelayMs);
    connect(&m_heapTrim, &QTimer::timeout, this, [] { HeapTrim::returnFreePages(); });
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
    if (m_context.hasTaskMasters()) {
        m_context.taskMaster().shutDown();
        m_context.uploadTaskMaster().shutDown();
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
    auto *job = new MainWinController(m_context);
    m_jobs.removeAll(nullptr);
    m_jobs.append(job);
    connect(job, &QObject::destroyed, this, [this] { m_heapTrim.start(); });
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
    connect(window, &JobWindowWidget::menuStateChanged, m_menus, &JobMenus::revalidateAll);
    connect(window, &JobWindowWidget::itemsDropped, this, &JobWindows::openFilesRequested);
    connect(window, &JobWindowWidget::itemChosen, this,
        [this, job](const QString &path) { emit itemChosen(job, path); });
    connect(window, &JobWindowWidget::closeCancelled, this, [this] { m_quitting = false; });
    return window;
}

TabGroupFrame *JobWindows::makeFrame()
{
    auto *frame = new TabGroupFrame;
    connect(frame, &QObject::destroyed, this, [this] { m_heapTrim.start(); });
    auto *menu = new MainMenu(frame->menuBar());
    m_menus->attach(*menu, frame);
    connect(frame, &TabGroupFrame::showingTabChanged, this, [this, frame] {
        m_menus->revalidate(frame);
        emit m_context.windowListChanged();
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
    m_menus->revalidate(frame);
}

MainWinController *JobWindows::newDocument(int tag)
{
    if (m_headless) {
        MainWinController *job = makeDocument();
        job->windowDidLoad();
        m_entries.append({job, nullptr});
        emit m_context.windowListChanged();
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
    emit m_context.windowListChanged();
    return window->controller();
}

MainWinController *JobWindows::addedDocument()
{
    return newDocument(separateWindowTag);
}

// --- naming and the list ---------------------------------------------------------------------

QString JobWindows::uniqueWindowNameFrom(const std::optional<QString> &base, const JobContext *renaming) const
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
    emit m_context.windowListChanged();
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
    emit m_context.windowListChanged();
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
