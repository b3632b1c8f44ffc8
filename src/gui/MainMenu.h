#pragma once

#include "gui/MenuAction.h"

#include <QHash>
#include <QKeySequence>
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;

// The menus of one frame: File, Edit, Notary, Window and Help. The menu bar only shows and
// triggers the items; what they do and when they are enabled is decided by the owner through
// the signals.
class MainMenu final : public QObject {
    Q_OBJECT

public:
    explicit MainMenu(QMenuBar *menuBar);

    QAction *action(MenuAction action) const { return m_actions.value(action); }
    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *windowMenu() const { return m_windowMenu; }
    // Where the window menu lists the open job windows.
    QAction *windowListSeparator() const { return m_windowListSeparator; }

    // Enables each item by the validator's answer.
    template <typename Validator> void validate(Validator isEnabled)
    {
        for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
            setEnabled(it.value(), isEnabled(it.key()));
    }

signals:
    void triggered(MenuAction action);
    // A menu is about to open: its items are to be brought up to date.
    void menuNeedsUpdate(QMenu *menu);

private:
    QMenu *addMenu(QMenuBar *menuBar, const QString &title);
    QAction *add(QMenu *menu, MenuAction action, const QString &title, const QKeySequence &shortcut = {});
    static void setEnabled(QAction *action, bool enabled);

    QHash<MenuAction, QAction *> m_actions;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_windowMenu = nullptr;
    QAction *m_windowListSeparator = nullptr;
};
