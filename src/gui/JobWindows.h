#pragma once

#include "job/ApplicationContext.h"
#include "job/DocumentList.h"

#include <QList>
#include <QPointer>
#include <QTimer>

#include <functional>

class JobMenus;
class MainWinController;
class JobWindowWidget;
class TabGroupFrame;
class WindowOrder;

// The application's job windows: creating and titling them, the list of open ones and their
// front-to-back order, closing them; the menus of their frames are JobMenus. It holds the
// application context the jobs see and hands it to every job it makes, giving the context this
// registry as its document list, so the window-list operations a job or script needs are answered
// here.
class JobWindows : public QObject, public DocumentList {
    Q_OBJECT
    // The signals that carry a job need the class where their meta-types are made.
    Q_MOC_INCLUDE("job/MainWinController.h")

public:
    // The tags of the New commands.
    static constexpr int separateWindowTag = 1;
    static constexpr int tabTag = 2;

    explicit JobWindows(Defaults &defaults, QObject *parent = nullptr);
    ~JobWindows() override;

    // The application context of every job made here.
    ApplicationContext &context() { return m_context; }
    const ApplicationContext &context() const { return m_context; }

    // A new job window from the user's New command: tag 1 a separate window, tag 2 a tab of the
    // frontmost window, any other the automatic choice (a separate window here).
    MainWinController *newDocument(int tag);
    // A new job window for the program itself, with the application brought to the front (a
    // windowless document when headless).
    MainWinController *addedDocument() override;

    // Without windows: documents are made without one and never shown (kestrane --headless).
    void setHeadless(bool headless) { m_headless = headless; }
    bool isHeadless() const { return m_headless; }

    QString uniqueWindowNameFrom(
        const std::optional<QString> &base, const JobContext *renaming = nullptr) const override;
    void removeWindowController(MainWinController *controller) override;

    // Every open job window's controller, in order of creation.
    QList<MainWinController *> allControllers() const;
    JobWindowWidget *windowOf(const MainWinController *controller) const;

    // Front-to-back lists; other windows (About, dialogs) are never listed.
    QList<JobWindowWidget *> orderedWindows() const;
    JobWindowWidget *frontmostWindow() const;
    MainWinController *frontmostPseudoDocument() const;
    QList<JobWindowWidget *> allOrderedWindows() const;
    QList<MainWinController *> orderedPseudoDocuments() const override;
    WindowOrder &windowOrder() const { return *m_order; }

    // Whether closing the last job window quits the application (as Linux desktop applications
    // do); an instance without windows of its own (headless) keeps running.
    void setQuitsWithLastWindow(bool quits) { m_quitsWithLastWindow = quits; }
    // The window operations scripts use.
    QList<MainWinController *> orderedWindowControllers() const override;
    bool hasWindow(const MainWinController *controller) const override;
    QList<MainWinController *> tabbedWindows(const MainWinController *controller) const override;
    MainWinController *selectedTab(const MainWinController *controller) const override;
    void selectTab(MainWinController *controller) override;
    void removeFromTabGroup(MainWinController *controller) override;
    void insertIntoTabGroup(MainWinController *controller, MainWinController *member, int position) override;
    void moveWindowToPosition(MainWinController *controller, int position) override;
    void orderWindowAbove(MainWinController *controller, MainWinController *other) override;
    std::optional<QRect> windowFrame(const MainWinController *controller) const override;
    void setWindowFrame(MainWinController *controller, const QRect &frame) override;
    void bringAllWindowsToFront() override;
    void closeDocument(MainWinController *controller) override;

    // Asks every job window to close, front to back with tab groups opened up.
    void doCloseAll();
    // Quit: every window is asked to close and the application quits once none is left; without
    // windows, running jobs end as Close ends them and the application quits at once.
    void doQuit();

    // The frames' menus: their validation and actions.
    JobMenus &menus() const { return *m_menus; }

signals:
    // Application-level commands the application object carries out.
    void aboutRequested();
    void resetDocumentDefaultsRequested();
    void quitRequested();
    // Items dropped on a job window: they open as items opened with the application do.
    void openFilesRequested(const QStringList &paths);
    // The user chose a job window's item with its Browse button.
    void itemChosen(MainWinController *controller, const QString &path);

private:
    // The menus' window commands make and show frames.
    friend class JobMenus;

    struct Entry {
        MainWinController *controller = nullptr;
        QPointer<JobWindowWidget> window;
    };

    MainWinController *makeDocument();
    JobWindowWidget *makeWindow();
    TabGroupFrame *frameOfJob(const MainWinController *controller) const;
    void closeWindowless(MainWinController *controller);
    TabGroupFrame *makeFrame();
    void showFrame(TabGroupFrame *frame);
    void place(TabGroupFrame *frame, const TabGroupFrame *front);
    static JobWindowWidget *jobWindow(QWidget *page);

    void endBackgroundWork();

    ApplicationContext m_context;
    QList<Entry> m_entries;
    // Every job made here, while it lives: a closed window's job outlives it while its work runs.
    QList<QPointer<MainWinController>> m_jobs;
    WindowOrder *m_order;
    JobMenus *m_menus;
    bool m_quitting = false; // Quit closes every window first; a kept window ends it
    bool m_quitsWithLastWindow = false;
    bool m_headless = false;
    // Started as each job or frame goes: once none has gone for a while, the freed memory is
    // returned.
    QTimer m_heapTrim;
};
