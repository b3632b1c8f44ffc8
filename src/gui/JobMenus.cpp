/*
 * Carries menu commands from each frame's MainMenu to whatever performs them: the JobWindows
 * object, the focused widget, the frame or the showing job's window. A triggered action goes
 * through perform, which validates it before dispatching. Before a menu is used, menuNeedsUpdate
 * refreshes the do-again item or the window list. The action to repeat is kept as the
 * "repeatedAction" property on the menu item, written there and read back by validateMenuItem.
 */
#include "gui/JobMenus.h"

#include "gui/HelpLinks.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"
#include "gui/MainMenu.h"
#include "gui/TabGroupFrame.h"
#include "gui/WindowOrder.h"
#include "job/MainWinController.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace {

MainMenu *menuOf(const TabGroupFrame *frame)
{
    return frame ? frame->menuBar()->findChild<MainMenu *>() : nullptr;
}

TabGroupFrame *frameOf(const MainMenu &menu)
{
    // Relies on that exact parent chain; with another kind of grandparent the cast gives null.
    return qobject_cast<TabGroupFrame *>(menu.parent()->parent()); // menu -> menu bar -> frame
}

JobWindowWidget *jobWindow(QWidget *page)
{
    return qobject_cast<JobWindowWidget *>(page);
}

// Edit commands go to the widget with the keyboard focus, as its own slots.
void sendToFocus(const char *slot)
{
    // Without a focused widget nothing happens, and a widget that has no slot of this name leaves
    // the call without effect.
    if (QWidget *focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}

} // namespace

// Being a child of the windows object, the menus are deleted along with it.
JobMenus::JobMenus(JobWindows &windows)
    : QObject(&windows)
    , m_windows(windows)
{
}

void JobMenus::attach(MainMenu &menu, TabGroupFrame *frame)
{
    connect(&menu, &MainMenu::triggered, this, [this, frame](MenuAction action) { perform(action, frame); });
    connect(&menu, &MainMenu::menuNeedsUpdate, this,
        [this, menu = &menu](QMenu *updating) { menuNeedsUpdate(*menu, updating); });
}

// noAction shares the Submit title so that the item has a text before any job has run;
// validateMenuItem keeps it disabled in that state.
std::optional<QString> JobMenus::doAgainTitle(uint lastAction)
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

void JobMenus::menuNeedsUpdate(MainMenu &menu, QMenu *updating)
{
    if (updating == menu.windowMenu())
        updateWindowList(menu, updating);
    if (updating != menu.fileMenu())
        return;
    // This is the frontmost job of the whole application, which need not be the one showing in the
    // frame that owns this menu.
    const MainWinController *front = m_windows.frontmostPseudoDocument();
    const uint lastAction = front ? front->lastAction() : MainWinController::noAction;
    QAction *item = menu.action(MenuAction::DoAgain);
    // For an unknown action the item keeps its earlier title and property, so the two still agree
    // with each other.
    if (const std::optional<QString> title = doAgainTitle(lastAction)) {
        item->setText(*title);
        item->setProperty("repeatedAction", lastAction);
    }
    // The property may just have changed, and the enabled state depends on it.
    revalidate(frameOf(menu));
}

bool JobMenus::validateMenuItem(MenuAction action, TabGroupFrame *frame) const
{
    JobWindowWidget *window = frame ? jobWindow(frame->showingTab()) : nullptr;
    switch (action) {
    case MenuAction::DoAgain: {
        const MainMenu *menu = menuOf(frame);
        const uint repeated = menu ? menu->action(action)->property("repeatedAction").toUInt() : 0;
        // Three things must hold: an action is recorded on the item, a job is showing, and that
        // job accepts the command now.
        return repeated != MainWinController::noAction && window && window->validateMenuItem(action);
    }
    case MenuAction::ShowPreviousTab:
    case MenuAction::ShowNextTab:
    case MenuAction::MoveTabToNewWindow:
        return frame && frame->tabs().size() > 1;
    case MenuAction::MergeAllWindows:
        // Counts frames, not tabs: one frame with five tabs has nothing to merge.
        return m_windows.windowOrder().frames().size() > 1;
    case MenuAction::Close:
    case MenuAction::CloseWindow:
    case MenuAction::Print:
    case MenuAction::PageSetup:
        return window != nullptr;
    default:
        // Commands that need no job stay enabled even without a frame; job commands are left to
        // the showing window to judge.
        return !isJobAction(action) || (window && window->validateMenuItem(action));
    }
}

void JobMenus::revalidateAll()
{
    for (TabGroupFrame *frame : m_windows.windowOrder().frames())
        revalidate(frame);
}

void JobMenus::revalidate(TabGroupFrame *frame)
{
    if (MainMenu *menu = menuOf(frame))
        menu->validate([this, frame](MenuAction action) { return validateMenuItem(action, frame); });
}

void JobMenus::perform(MenuAction action, TabGroupFrame *frame)
{
    // Menu states can be out of date by the time an item is triggered, so the check uses the
    // present state. The tab cases below also depend on it for having at least two tabs.
    if (!validateMenuItem(action, frame)) {
        QApplication::beep();
        return;
    }
    switch (action) {
    case MenuAction::NewWindow:
        m_windows.newDocument(JobWindows::separateWindowTag);
        break;
    case MenuAction::NewTab:
        m_windows.newDocument(JobWindows::tabTag);
        break;
    case MenuAction::CloseAll:
        m_windows.doCloseAll();
        break;
    case MenuAction::Quit:
        m_windows.doQuit();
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
        emit m_windows.resetDocumentDefaultsRequested();
        break;
    case MenuAction::Minimize:
        frame->showMinimized();
        break;
    case MenuAction::ShowPreviousTab:
    case MenuAction::ShowNextTab: {
        const QList<QWidget *> tabs = frame->tabs();
        // Going back is done as a step of size - 1, which keeps the sum from turning negative.
        // With three tabs at index 0, previous gives (0 + 2) % 3 = 2, the last tab; next from
        // index 2 gives (2 + 1) % 3 = 0.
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
        HelpLinks::doShowUserGuide();
        break;
    case MenuAction::SendUsEmail:
        HelpLinks::doSendUsEmail();
        break;
    case MenuAction::VisitOurWebsite:
        HelpLinks::doVisitOurWebsite();
        break;
    case MenuAction::ShowUsersForum:
        HelpLinks::doShowUsersForum();
        break;
    case MenuAction::About:
        emit m_windows.aboutRequested();
        break;
    default:
        // Whatever is not handled above belongs to the showing job's window, which validates it
        // once more itself.
        if (JobWindowWidget *window = jobWindow(frame->showingTab()))
            window->perform(action);
        break;
    }
}

// Rebuilds the list from nothing each time, so closed, renamed and moved windows need no tracking.
void JobMenus::updateWindowList(MainMenu &menu, QMenu *windowMenu)
{
    const QList<QAction *> items = windowMenu->actions();
    // The separator must be in this menu: everything after it is deleted, and a missing one would
    // give index 0 and clear the whole menu.
    const qsizetype first = items.indexOf(menu.windowListSeparator()) + 1;
    // Deleting an action also takes it out of the menu; the loop runs over the copied list, so its
    // indexes hold.
    for (qsizetype index = first; index < items.size(); ++index)
        delete items.at(index);
    const TabGroupFrame *own = frameOf(menu);
    for (MainWinController *job : m_windows.allControllers()) {
        // The item can outlast the window it names, so the handler below tests this guarded
        // pointer first.
        QPointer<JobWindowWidget> window = m_windows.windowOf(job);
        if (!window)
            continue;
        QAction *item = windowMenu->addAction(window->title());
        item->setCheckable(true);
        item->setChecked(own && own->showingTab() == window);
        // The frame is looked up at the click, since the tab may have moved to another frame after
        // the list was built.
        connect(item, &QAction::triggered, this, [this, window] {
            if (TabGroupFrame *frame = window ? TabGroupFrame::frameOf(window) : nullptr) {
                frame->showTab(window);
                m_windows.showFrame(frame);
            }
        });
    }
}

void JobMenus::moveTabToNewWindow(TabGroupFrame *frame)
{
    // Fetched before removeTab, after which the old frame shows a different tab.
    QWidget *page = frame->showingTab();
    TabGroupFrame *target = m_windows.makeFrame();
    frame->removeTab(page);
    target->addTab(page);
    // Qt hides a widget when it gets a new parent, so the page is shown explicitly.
    page->show();
    target->resize(frame->size());
    m_windows.place(target, frame);
    m_windows.showFrame(target);
}

// The frame the command came from stays and takes in the pages of the others. The pages themselves
// move, so their jobs carry on undisturbed.
void JobMenus::mergeAllWindows(TabGroupFrame *frame)
{
    for (TabGroupFrame *other : m_windows.windowOrder().frames()) {
        if (other == frame)
            continue;
        for (QWidget *page : other->tabs()) {
            other->removeTab(page);
            frame->addTab(page);
            page->show();
        }
    }
    // Brought forward once, after the last page has moved.
    m_windows.showFrame(frame);
}
