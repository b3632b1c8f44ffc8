#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

class JobContext;
class MainWinController;

// The application's open documents and their windows, as jobs and scripts see them (main thread):
// a window is named by its job, a job window and its document are one controller. The window
// registry implements it (JobWindows); without windows (a context of a test, a headless run)
// documents have no window and the window operations find nothing to act on.
class DocumentList {
public:
    virtual ~DocumentList() = default;

    // A window title no other open job window has, from base ("Untitled" when absent): base, then
    // base-2 ... base-99, else base itself. The title of renaming's own window does not count.
    virtual QString uniqueWindowNameFrom(
        const std::optional<QString> &base, const JobContext *renaming = nullptr) const = 0;
    // Drops the job from the application's list of open job windows.
    virtual void removeWindowController(MainWinController *controller) = 0;

    // A new job window (windowless document when there are no windows) for the program itself;
    // nullptr when this list cannot make one.
    virtual MainWinController *addedDocument() { return nullptr; }
    // Every document, front to back with tab groups opened up.
    virtual QList<MainWinController *> orderedPseudoDocuments() const { return {}; }
    // The job windows front to back, one per tab group (its showing tab).
    virtual QList<MainWinController *> orderedWindowControllers() const { return {}; }
    virtual bool hasWindow(const MainWinController *) const { return false; }
    // The window's tab group in tab order; empty when the window is not tabbed with others.
    virtual QList<MainWinController *> tabbedWindows(const MainWinController *) const { return {}; }
    // The showing tab of the window's group (the window itself when it is alone).
    virtual MainWinController *selectedTab(const MainWinController *window) const
    {
        return hasWindow(window) ? const_cast<MainWinController *>(window) : nullptr;
    }
    virtual void selectTab(MainWinController *) { }
    // Takes the window out of its group into a frame of its own; nothing for a lone window.
    virtual void removeFromTabGroup(MainWinController *) { }
    // Moves the window into member's group as tab position (0-based, clamped to the group).
    virtual void insertIntoTabGroup(MainWinController *, MainWinController *, int) { }
    // Puts the window's group at a 0-based position of the front-to-back order.
    virtual void moveWindowToPosition(MainWinController *, int) { }
    // Orders the window's group directly in front of other's.
    virtual void orderWindowAbove(MainWinController *, MainWinController *) { }
    // The frame in screen points, left/top origin; absent without a window.
    virtual std::optional<QRect> windowFrame(const MainWinController *) const { return std::nullopt; }
    virtual void setWindowFrame(MainWinController *, const QRect &) { }
    virtual void bringAllWindowsToFront() { }
    // A script's close: through the window's close (a busy job asks first); a windowless
    // document ends its running job as Close does.
    virtual void closeDocument(MainWinController *) { }
};
