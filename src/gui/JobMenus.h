#pragma once

#include "gui/MenuAction.h"

#include <QObject>
#include <QString>

#include <optional>

class JobWindows;
class MainMenu;
class QMenu;
class TabGroupFrame;

// The menus of the job windows' frames: each frame's items validated from its showing job (again
// when triggered, so a shortcut cannot reach a disabled item), its actions carried out or handed
// to that job's window, the do-again item and the Window menu's list kept up to date.
class JobMenus final : public QObject {
    Q_OBJECT

public:
    // The windows must outlive the menus.
    explicit JobMenus(JobWindows &windows);

    // The do-again item's title for a lastAction; absent for a value it does not know.
    static std::optional<QString> doAgainTitle(uint lastAction);

    // Connects a new frame's menu bar.
    void attach(MainMenu &menu, TabGroupFrame *frame);
    // Brings a frame's do-again item (from the frontmost job window) or window list up to date.
    void menuNeedsUpdate(MainMenu &menu, QMenu *updating);
    bool validateMenuItem(MenuAction action, TabGroupFrame *frame) const;
    void perform(MenuAction action, TabGroupFrame *frame);
    void revalidate(TabGroupFrame *frame);
    void revalidateAll();

private:
    void updateWindowList(MainMenu &menu, QMenu *windowMenu);
    void moveTabToNewWindow(TabGroupFrame *frame);
    void mergeAllWindows(TabGroupFrame *frame);

    JobWindows &m_windows;
};
