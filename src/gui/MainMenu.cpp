/*
 * Builds the menu bar of one frame and turns its items into signals, deciding nothing about what a
 * command does. The constructor lays out the menus in display order through two helpers: one
 * creates a menu and reports when it is about to open, the other creates an item, ties it to its
 * MenuAction and records it in a table. Choosing an item, by mouse or shortcut, emits its action.
 * In the other direction the owner's validator walks that table to enable or disable the items.
 */
#include "MainMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

// The menu bar is the parent, so this object is deleted with it and needs no other owner.
MainMenu::MainMenu(QMenuBar *menuBar)
    : QObject(menuBar)
{
    m_fileMenu = addMenu(menuBar, QStringLiteral("&File"));
    // The letter after & is the item's keyboard mnemonic and must stay unique within its menu: a
    // second item with the same letter makes the key step between them instead of triggering.
    add(m_fileMenu, MenuAction::NewWindow, QStringLiteral("&New Window"), QKeySequence::New);
    add(m_fileMenu, MenuAction::NewTab, QStringLiteral("New Ta&b"), QKeySequence(QStringLiteral("Ctrl+T")));
    m_fileMenu->addSeparator();
    add(m_fileMenu, MenuAction::Submit, QStringLiteral("&Submit..."));
    add(m_fileMenu, MenuAction::StapleOnly, QStringLiteral("S&taple Only..."));
    add(m_fileMenu, MenuAction::SignOnly, QStringLiteral("Si&gn Only..."));
    add(m_fileMenu, MenuAction::DoAgain, QStringLiteral("Submit Again"));
    m_fileMenu->addSeparator();
    add(m_fileMenu, MenuAction::Close, QStringLiteral("&Close"), QKeySequence::Close);
    add(m_fileMenu, MenuAction::CloseWindow, QStringLiteral("Close &Window"),
        QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    add(m_fileMenu, MenuAction::CloseAll, QStringLiteral("Close &All"),
        QKeySequence(QStringLiteral("Ctrl+Alt+W")));
    m_fileMenu->addSeparator();
    add(m_fileMenu, MenuAction::PageSetup, QStringLiteral("Page Set&up..."));
    add(m_fileMenu, MenuAction::Print, QStringLiteral("&Print..."), QKeySequence::Print);
    m_fileMenu->addSeparator();
    add(m_fileMenu, MenuAction::Quit, QStringLiteral("&Quit"), QKeySequence::Quit);

    // Held only in a local variable: the menu bar owns the menu, and the signals report it without
    // a member.
    QMenu *edit = addMenu(menuBar, QStringLiteral("&Edit"));
    add(edit, MenuAction::Undo, QStringLiteral("&Undo"), QKeySequence::Undo);
    add(edit, MenuAction::Redo, QStringLiteral("&Redo"), QKeySequence::Redo);
    edit->addSeparator();
    add(edit, MenuAction::Cut, QStringLiteral("Cu&t"), QKeySequence::Cut);
    add(edit, MenuAction::Copy, QStringLiteral("&Copy"), QKeySequence::Copy);
    add(edit, MenuAction::Paste, QStringLiteral("&Paste"), QKeySequence::Paste);
    add(edit, MenuAction::SelectAll, QStringLiteral("Select &All"), QKeySequence::SelectAll);
    edit->addSeparator();
    add(edit, MenuAction::SetDocumentDefaults, QStringLiteral("Set Document &Defaults..."));
    add(edit, MenuAction::ResetDocumentDefaults, QStringLiteral("R&eset Document Defaults..."));

    QMenu *notary = addMenu(menuBar, QStringLiteral("&Notary"));
    add(notary, MenuAction::InfoForUUIDInFile, QStringLiteral("Request Info from &File..."));
    add(notary, MenuAction::InfoForUUIDOnClipboard, QStringLiteral("Request Info for UUID on &Clipboard"));
    add(notary, MenuAction::InfoForUUIDOfLastUpload, QStringLiteral("Request Info for &Last Upload"));
    notary->addSeparator();
    add(notary, MenuAction::FetchHistory, QStringLiteral("Fetch &History"));
    add(notary, MenuAction::ListProviderShortnames, QStringLiteral("List &Provider Short Names..."));

    m_windowMenu = addMenu(menuBar, QStringLiteral("&Window"));
    add(m_windowMenu, MenuAction::Minimize, QStringLiteral("&Minimize"),
        QKeySequence(QStringLiteral("Ctrl+M")));
    m_windowMenu->addSeparator();
    add(m_windowMenu, MenuAction::ShowPreviousTab, QStringLiteral("Show &Previous Tab"),
        QKeySequence(QStringLiteral("Ctrl+PgUp")));
    add(m_windowMenu, MenuAction::ShowNextTab, QStringLiteral("Show &Next Tab"),
        QKeySequence(QStringLiteral("Ctrl+PgDown")));
    add(m_windowMenu, MenuAction::MoveTabToNewWindow, QStringLiteral("Move &Tab to New Window"));
    add(m_windowMenu, MenuAction::MergeAllWindows, QStringLiteral("Mer&ge All Windows"));
    // Stays the last entry here, so job windows listed after it come below the fixed commands. Qt
    // hides a trailing separator while nothing follows it.
    m_windowListSeparator = m_windowMenu->addSeparator();

    QMenu *help = addMenu(menuBar, QStringLiteral("&Help"));
    add(help, MenuAction::ShowUserGuide, QStringLiteral("Kestrane &User Guide"), QKeySequence::HelpContents);
    help->addSeparator();
    add(help, MenuAction::SendUsEmail, QStringLiteral("Send Us &Email"));
    add(help, MenuAction::VisitOurWebsite, QStringLiteral("Visit Our &Website"));
    add(help, MenuAction::ShowUsersForum, QStringLiteral("Users' &Forum"));
    help->addSeparator();
    add(help, MenuAction::About, QStringLiteral("&About Kestrane"));
}

QMenu *MainMenu::addMenu(QMenuBar *menuBar, const QString &title)
{
    QMenu *menu = menuBar->addMenu(title);
    // Emitted before the menu is drawn, so changes made by a directly connected receiver already
    // show in this opening. A shortcut opens no menu and so relies on the state set by the last
    // validation.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { emit menuNeedsUpdate(menu); });
    return menu;
}

QAction *MainMenu::add(QMenu *menu, MenuAction action, const QString &title, const QKeySequence &shortcut)
{
    QAction *item = menu->addAction(title);
    item->setShortcut(shortcut);
    item->setData(QVariant::fromValue(int(action)));
    connect(item, &QAction::triggered, this, [this, action] { emit triggered(action); });
    // The table keeps one item per action. Adding the same action twice would replace the first
    // entry, and validation would no longer reach that item although it could still be triggered.
    m_actions.insert(action, item);
    return item;
}

// Defined here because the header's validate template sees QAction only as a forward declaration.
void MainMenu::setEnabled(QAction *action, bool enabled)
{
    action->setEnabled(enabled);
}
