/*
 * Drives real job windows through JobWindows and checks their titles, tab groups, closing, sheets,
 * menus and file panels. init() gives each test a new JobWindows, open() makes documents in it,
 * makeBusy() puts a job into a chosen state without starting work, and cleanup() drops the windows
 * and runs pending deletions. The defaults file in the temporary directory is shared by all tests.
 * A PanelRecorder on a test's stack notes the questions asked and gives the answers queued in it.
 * Closed windows and jobs go on later turns of the event loop, so tests hold them in QPointers and
 * wait with the QTRY checks.
 */
#include "JobTestDoubles.h"
#include "PanelRecorder.h"
#include "gui/ApplicationInfo.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"
#include "gui/MainMenu.h"
#include "gui/SheetHost.h"
#include "gui/TabGroupFrame.h"
#include "gui/WindowOrder.h"
#include "job/DocumentDefaults.h"
#include "job/MainWinController.h"
#include "job/RequestFileFilter.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"
#include "tasks/TavoTaskMaster.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <atomic>
#include <memory>

using Job = MainWinController;

// Records the addresses the Help menu hands to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Called by its name: setUrlHandler() is given the string "open", so this must stay a slot of
    // that name taking one QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

class tst_windows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test calls a slot ending in _data to fill the table for the slot named without that
    // ending, which then runs once for each row.
    void uniqueTitles_data();
    void uniqueTitles();
    void titleFreedByClosing();
    void renamingKeepsOwnTitle();

    void openedUpOrder_data();
    void openedUpOrder();
    void tabGroupsAndOrder();
    void activationMovesToFront();

    void closeIdleAtOnce();
    void closeBusyAsksFirst_data();
    void closeBusyAsksFirst();
    void closeOnPollingJob();
    void scriptCloseIsQueued();
    void closeWindowWithoutTabs();
    void closeWindowClosesEveryTab();
    void closeAllOrder();

    void returnChoosesFirstButton();
    void sheetBlocksOnlyItsPage();
    void closeAllPutsEachSheetOnItsPage();
    void frameCloseButtonClosesEveryTab();
    void lastWindowQuits();
    void newWindowsCascade();
    void windowFitsSmallScreens_data();
    void windowFitsSmallScreens();
    void longTabTitlesElide();
    void returnInCredentialFieldSubmits();
    void accessKeysSurviveRetitles();
    void droppedItemsOpen();
    void browseChoosesTheItem();

    void mergeAllEnabledInEveryWindow();
    void accessKeysUnique();
    void helpAddressWithoutHandler();
    void helpShowsTheUserGuide();
    void showFileWithoutFileManager();
    void extraEntitlementsFileShown();
    void menuValidation_data();
    void menuValidation();
    void doAgainItem_data();
    void doAgainItem();
    void stapleOnlyOpensItsPanel();
    void printAndPageSetupReachable();
    void helpAddresses_data();
    void helpAddresses();

    void requestFileFilter_data();
    void requestFileFilter();
    void openPanelRefusesFilteredItems();
    void closingAnswersOpenSheetAsCancelled();
    void closedWindowIgnoresLaterChanges();
    void runningWorkEndsBeforeTheWindowsGo();

private:
    JobWindowWidget *open(int tag = JobWindows::separateWindowTag, const QString &title = {});
    static MainMenu *menuOf(JobWindowWidget *window);
    static void makeBusy(Job *job, const QString &status, bool submitting, bool polling);
    QStringList titles(const QList<JobWindowWidget *> &windows) const;

    // Members are destroyed in reverse order, so the directory goes after the defaults whose file
    // lies in it, and the defaults after the windows that were built on them.
    QTemporaryDir m_dir;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<JobWindows> m_windows;
};

void tst_windows::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_defaults = std::make_unique<Defaults>(m_dir.filePath(QStringLiteral("defaults.plist")));
    // Registered once for the whole run; every JobWindows that init() makes afterwards is built on
    // these same defaults.
    DocumentDefaults::registerApplicationSettings(*m_defaults);
}

void tst_windows::init()
{
    // A new JobWindows has no documents, so each test can count controllers from zero and expect
    // the first window to be called "Untitled".
    m_windows = std::make_unique<JobWindows>(*m_defaults);
    m_windows->context().createTaskMasters();
}

void tst_windows::cleanup()
{
    m_windows.reset();
    // Without this, windows waiting for their deferred deletion could still be around when the
    // next test looks through the open dialogs or the top-level widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

JobWindowWidget *tst_windows::open(int tag, const QString &title)
{
    // newDocument() gives back the job's controller, and windowOf() finds the window made for it.
    // The tag decides whether that is a window of its own or a tab in an existing group.
    JobWindowWidget *window = m_windows->windowOf(m_windows->newDocument(tag));
    // With no title given, the window keeps the one it got when opened, "Untitled" or a numbered
    // form of it.
    if (!title.isEmpty())
        window->setTitle(title);
    return window;
}

MainMenu *tst_windows::menuOf(JobWindowWidget *window)
{
    // The menu hangs on the frame's menu bar, so all tabs of one group get the same MainMenu here,
    // and a tab moved to another frame gets a different one.
    return TabGroupFrame::frameOf(window)->menuBar()->findChild<MainMenu *>();
}

void tst_windows::makeBusy(Job *job, const QString &status, bool submitting, bool polling)
{
    // Sets the flags and the status word by hand. The status is independent of the flags, and
    // tests use that to check that the very same word comes back after a question.
    job->setIsBusy(true);
    job->setIsSubmitting(submitting);
    job->setIsPolling(polling);
    job->changeStatus(status);
    // Lets updates that were queued by these changes reach the window before the test goes on.
    QCoreApplication::processEvents();
}

QStringList tst_windows::titles(const QList<JobWindowWidget *> &windows) const
{
    QStringList result;
    for (JobWindowWidget *window : windows)
        result.append(window->title());
    return result;
}

// --- titles ----------------------------------------------------------------------------------

void tst_windows::uniqueTitles_data()
{
    QTest::addColumn<QStringList>("open");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");

    // An empty base stands for no base at all; the test turns it into std::nullopt.
    QTest::newRow("none open") << QStringList{} << QString() << "Untitled";
    QTest::newRow("next number") << QStringList{"Untitled", "Untitled-2"} << QString() << "Untitled-3";
    // The lowest free number is taken, not the one after the highest: with 1 and 3 in use, the
    // answer is 2.
    QTest::newRow("gap is filled") << QStringList{"Untitled", "Untitled-3"} << QString() << "Untitled-2";
    QTest::newRow("base free") << QStringList{"Untitled"} << "B"
                               << "B";
    QTest::newRow("base taken") << QStringList{"B"} << "B"
                                << "B-2";
    QTest::newRow("base and -2 taken") << QStringList{"B", "B-2"} << "B"
                                       << "B-3";
    // File names may contain "%1". If the number were put in with arg() on a string that already
    // holds the title, the title's own "%1" would be replaced instead.
    QTest::newRow("base holding a placeholder") << QStringList{"100%1 App.app"} << "100%1 App.app"
                                                << "100%1 App.app-2";
    // "B" and "B-2" to "B-99" make 99 open titles, which uses up all the numbers tried. The search
    // then ends and gives the plain base back, although that title is taken.
    QStringList all{"B"};
    for (int number = 2; number <= 99; ++number)
        all.append(QStringLiteral("B-%1").arg(number));
    QTest::newRow("all 98 numbers taken") << all << "B"
                                          << "B";
}

void tst_windows::uniqueTitles()
{
    QFETCH(QStringList, open);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    // The fetched list is also called open and hides the member function, which therefore needs
    // this-> to be reached.
    for (const QString &title : open)
        this->open(JobWindows::separateWindowTag, title);
    const std::optional<QString> given = base.isEmpty() ? std::nullopt : std::optional<QString>(base);
    QCOMPARE(m_windows->uniqueWindowNameFrom(given), expected);
}

void tst_windows::titleFreedByClosing()
{
    JobWindowWidget *first = open();
    JobWindowWidget *second = open();
    QCOMPARE(first->title(), "Untitled");
    QCOMPARE(second->title(), "Untitled-2");
    QCOMPARE(open()->title(), "Untitled-3");
    // close() takes the job off the list of controllers at once, even though the objects go later.
    // Of the three titles "Untitled-2" and "Untitled-3" remain, so the next window fills the gap
    // with "Untitled".
    QVERIFY(first->close());
    QCOMPARE(m_windows->allControllers().size(), 2);
    QCOMPARE(open()->title(), "Untitled");
}

void tst_windows::renamingKeepsOwnTitle()
{
    JobWindowWidget *own = open(JobWindows::separateWindowTag, QStringLiteral("My App.app"));
    JobWindowWidget *other = open();
    // Passing the controller leaves that job's own window out of the titles taken. Without it, a
    // window renamed to the title it already has would turn into "My App.app-2".
    QCOMPARE(m_windows->uniqueWindowNameFrom(QStringLiteral("My App.app"), own->controller()), "My App.app");
    QCOMPARE(
        m_windows->uniqueWindowNameFrom(QStringLiteral("My App.app"), other->controller()), "My App.app-2");
}

// --- tab groups and order --------------------------------------------------------------------

void tst_windows::openedUpOrder_data()
{
    QTest::addColumn<int>("showing");
    QTest::addColumn<QString>("expected");
    // The shown tab comes first, then the tabs to its right, then those to its left going
    // outwards. Index 1 gives B, C, A, and index 2 gives C, B, A rather than C, A, B.
    QTest::newRow("first tab") << 0 << "ABC";
    QTest::newRow("middle tab") << 1 << "BCA";
    QTest::newRow("last tab") << 2 << "CBA";
}

void tst_windows::openedUpOrder()
{
    QFETCH(int, showing);
    QFETCH(QString, expected);
    const QList<QChar> tabs{u'A', u'B', u'C'};
    // openedUp() gives a list of characters, not a string, so the string is built from its data
    // and the fixed length of 3.
    QCOMPARE(QString(WindowOrder::openedUp(tabs, showing).constData(), 3), expected);
}

void tst_windows::tabGroupsAndOrder()
{
    QVERIFY(m_windows->orderedWindows().isEmpty());
    QVERIFY(!m_windows->frontmostPseudoDocument());

    JobWindowWidget *a = open(JobWindows::separateWindowTag, QStringLiteral("A"));
    TabGroupFrame *group = TabGroupFrame::frameOf(a);
    // Found while the group still has one tab. The same bar is hidden and shown as tabs come and
    // go, so the pointer serves for the whole test.
    QTabBar *tabBar = group->findChild<QTabBar *>();
    QVERIFY(!tabBar->isVisible()); // one window: no tab bar
    JobWindowWidget *b = open(JobWindows::tabTag, QStringLiteral("B"));
    JobWindowWidget *c = open(JobWindows::tabTag, QStringLiteral("C"));
    QCOMPARE(TabGroupFrame::frameOf(b), group);
    QCOMPARE(TabGroupFrame::frameOf(c), group);
    QVERIFY(tabBar->isVisible());
    QCOMPARE(group->windowTitle(), "C \u2014 Kestrane");
    QCOMPARE(c->title(), "C"); // what scripts read stays the job's own title

    group->showTab(b);
    QCOMPARE(group->windowTitle(), "B \u2014 Kestrane");
    // orderedWindows() has one entry for each frame, its showing tab, while allOrderedWindows()
    // opens every group up in the order that openedUpOrder() checks: B shown out of A, B, C gives
    // B, C, A.
    QCOMPARE(titles(m_windows->orderedWindows()), QStringList({"B"}));
    QCOMPARE(titles(m_windows->allOrderedWindows()), QStringList({"B", "C", "A"}));

    JobWindowWidget *w = open(JobWindows::separateWindowTag, QStringLiteral("W"));
    QVERIFY(TabGroupFrame::frameOf(w) != group);
    QCOMPARE(titles(m_windows->orderedWindows()), QStringList({"W", "B"}));
    QCOMPARE(titles(m_windows->allOrderedWindows()), QStringList({"W", "B", "C", "A"}));
    QCOMPARE(m_windows->frontmostPseudoDocument(), w->controller());
    QCOMPARE(m_windows->orderedPseudoDocuments(),
        QList<Job *>({w->controller(), b->controller(), c->controller(), a->controller()}));
    // The controllers stay in the order in which they were opened, whatever is in front. Code that
    // needs the front order has to ask for the ordered documents instead.
    QCOMPARE(m_windows->allControllers(),
        QList<Job *>({a->controller(), b->controller(), c->controller(), w->controller()}));

    // A closed tab leaves the group; the last one takes the tab bar with it.
    QVERIFY(b->close());
    QVERIFY(c->close());
    QVERIFY(!tabBar->isVisible());
    QCOMPARE(titles(m_windows->allOrderedWindows()), QStringList({"W", "A"}));
}

void tst_windows::activationMovesToFront()
{
    JobWindowWidget *first = open(JobWindows::separateWindowTag, QStringLiteral("first"));
    JobWindowWidget *second = open(JobWindows::separateWindowTag, QStringLiteral("second"));
    // A window that was just opened counts as frontmost, before the test activates anything.
    QCOMPARE(m_windows->frontmostWindow(), second);
    TabGroupFrame *frame = TabGroupFrame::frameOf(first);
    frame->activateWindow();
    // Activation is reported back by the window system through events, so the new order cannot be
    // expected right after activateWindow().
    QTRY_COMPARE(m_windows->frontmostWindow(), first);
    QCOMPARE(titles(m_windows->orderedWindows()), QStringList({"first", "second"}));
}

// --- closing ---------------------------------------------------------------------------------

void tst_windows::closeIdleAtOnce()
{
    PanelRecorder panels;
    QPointer<JobWindowWidget> window = open();
    QPointer<Job> job = window->controller();
    // An idle job needs no question: close() succeeds, and its controller is off the list before
    // the window and the job objects are deleted.
    QVERIFY(window->close());
    QVERIFY(panels.requests.isEmpty());
    QVERIFY(m_windows->allControllers().isEmpty());
    QTRY_VERIFY(!window);
    QTRY_VERIFY(!job); // an idle job goes with its window
}

void tst_windows::closeBusyAsksFirst_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("submitting");
    QTest::addColumn<bool>("polling");
    QTest::addColumn<QString>("text");

    // The question depends on the flags and not on the status word: submitting and polling each
    // have their own text, and a job that is merely busy gets the general one.
    QTest::newRow("submitting") << "submitting" << true << false
                                << "Closing now may abort the uploading of your app.";
    QTest::newRow("polling") << "waiting" << false << true << "The app is not yet approved and stapled.";
    QTest::newRow("other busy work") << "fetching" << false << false << "This window is busy.";
}

void tst_windows::closeBusyAsksFirst()
{
    QFETCH(QString, status);
    QFETCH(bool, submitting);
    QFETCH(bool, polling);
    QFETCH(QString, text);

    PanelRecorder panels;
    JobWindowWidget *window = open();
    Job *job = window->controller();
    makeBusy(job, status, submitting, polling);

    // close() returns false while the question is open, because the window stays until it is
    // answered. The second attempt below is refused as well and must not bring up another dialog,
    // which the count of one checks.
    QVERIFY(!window->close()); // the real sheet shows: nothing answered yet
    panels.verifyOnlyMessage(PanelRequest::Kind::Sheet, "Continue Closing?", text, {"Cancel", "Close"});
    // While the question is up the status reads "interacting". The word it replaces has to be
    // kept, since Cancel must put exactly that one back.
    QCOMPARE(job->statusString(), "interacting");
    QVERIFY(!window->close()); // one sheet at a time

    const QList<QWidget *> dialogs = Panels::openDialogs();
    QCOMPARE(dialogs.size(), 1);
    QVERIFY(window->isAncestorOf(dialogs.constFirst())); // on its own page
    const QList<QAbstractButton *> buttons = dialogs.constFirst()->findChildren<QAbstractButton *>();
    // Found by its text, so that the test does not depend on the order in which the dialog created
    // its buttons.
    const auto cancel = std::find_if(
        buttons.begin(), buttons.end(), [](QAbstractButton *button) { return button->text() == "Cancel"; });
    QVERIFY(cancel != buttons.end());
    (*cancel)->click();

    QTRY_COMPARE(job->statusString(), status); // the word it found, never "ready"
    QCOMPARE(m_windows->allControllers(), QList<Job *>({job}));
    QVERIFY(window->isVisible());
}

void tst_windows::closeOnPollingJob()
{
    PanelRecorder panels;
    // Answers are indexes into the sheet's buttons, {"Cancel", "Close"}, so 1 closes the window in
    // spite of the busy job.
    panels.answerButtons({1}); // "Close"
    QPointer<JobWindowWidget> window = open();
    QPointer<Job> job = window->controller();
    auto command = std::make_shared<FakeScriptCommand>();
    job->setCurrentCommand(command);
    const auto operation = job->beginOperation(OperationKind::Submit, QStringLiteral("waiting"), {});
    makeBusy(job, QStringLiteral("waiting"), false, true);
    // The callback does nothing. What matters is that a timer is pending when the window closes,
    // as it would be between two polls.
    operation->armPollingTimer(60, [] {});
    QTRY_VERIFY(job->staplingTimer());
    QPointer<QTimer> timer = job->staplingTimer();

    window->close();
    QTRY_VERIFY(!window);
    // The timer may be deleted together with the operation or only stopped. Either will do, as
    // long as it cannot fire for a window that has gone.
    QVERIFY(!timer || !timer->isActive());
    QVERIFY(m_windows->allControllers().isEmpty());
    // The waiting script is answered instead of waiting for ever.
    QCOMPARE(command->answers, 1);
    // A script gets the same error number when the whole application goes while its job is at
    // work, see runningWorkEndsBeforeTheWindowsGo().
    QCOMPARE(command->errorNumber, std::optional(1118));
    QTRY_VERIFY(!job);
}

void tst_windows::scriptCloseIsQueued()
{
    QPointer<JobWindowWidget> window = open();
    // For a script, doCloseDocument() puts the closing off to a later turn of the event loop, so
    // right after the call the window and its controller are both still there.
    window->doCloseDocument(JobWindowWidget::CloseSender::Script);
    QVERIFY(window); // the script's command is handled first
    QCOMPARE(m_windows->allControllers().size(), 1);
    QTRY_VERIFY(!window);
    QVERIFY(m_windows->allControllers().isEmpty());
}

void tst_windows::closeWindowWithoutTabs()
{
    QPointer<JobWindowWidget> alone = open();
    QPointer<JobWindowWidget> other = open();
    // Without tabs the frame holds this window alone, so closing the frame's windows must leave
    // the other window and its job untouched.
    alone->doCloseWindow();
    QTRY_VERIFY(!alone);
    QVERIFY(other);
    QCOMPARE(m_windows->allControllers(), QList<Job *>({other->controller()}));
}

void tst_windows::closeWindowClosesEveryTab()
{
    QPointer<JobWindowWidget> first = open();
    QPointer<JobWindowWidget> second = open(JobWindows::tabTag);
    QPointer<JobWindowWidget> separate = open();
    QPointer<TabGroupFrame> group = TabGroupFrame::frameOf(first);
    // Asked of one tab, doCloseWindow() closes the whole group, so both tabs and their frame go.
    // The window in a frame of its own stays.
    second->doCloseWindow();
    QTRY_VERIFY(!first && !second && !group);
    QVERIFY(separate);
}

void tst_windows::closeAllOrder()
{
    PanelRecorder panels;
    // One answer for each of the four jobs. Since all are cancelled, no window closes during the
    // run and the order of the questions can be read from the requests.
    panels.answerButtons({0, 0, 0, 0}); // "Cancel" each time
    JobWindowWidget *a = open(JobWindows::separateWindowTag, QStringLiteral("A"));
    JobWindowWidget *b = open(JobWindows::tabTag, QStringLiteral("B"));
    open(JobWindows::tabTag, QStringLiteral("C"));
    TabGroupFrame::frameOf(a)->showTab(b);
    open(JobWindows::separateWindowTag, QStringLiteral("W"));
    // Idle windows would close without asking and leave no trace in the recorder, so every job is
    // made busy first.
    for (Job *job : m_windows->allControllers())
        makeBusy(job, QStringLiteral("fetching"), false, false);

    m_windows->doCloseAll();
    QStringList asked;
    for (const PanelRequest &request : std::as_const(panels.requests))
        asked.append(qobject_cast<JobWindowWidget *>(request.window.data())->title());
    // The questions go from front to back: W was opened last, then comes its neighbour's group
    // opened up from the showing tab B. This is the order allOrderedWindows() gives.
    QCOMPARE(asked, QStringList({"W", "B", "C", "A"}));
    for (Job *job : m_windows->allControllers())
        QTRY_COMPARE(job->statusString(), "fetching");
}

void tst_windows::returnChoosesFirstButton()
{
    JobWindowWidget *window = open();
    Job *job = window->controller();
    makeBusy(job, QStringLiteral("submitting"), true, false);
    QVERIFY(!window->close());
    auto *sheet = qobject_cast<QDialog *>(SheetHost::of(window)->showingSheet());
    QVERIFY(sheet);
    // No recorder is set up here, so the key goes to the real sheet. With "Cancel" as the default
    // button, a Return pressed by habit keeps the window and its work.
    QTest::keyClick(sheet, Qt::Key_Return); // "Cancel", the first button, is the default
    QTRY_COMPARE(job->statusString(), "submitting");
    QVERIFY(window->isVisible());
    QCOMPARE(m_windows->allControllers(), QList<Job *>({job}));
}

void tst_windows::sheetBlocksOnlyItsPage()
{
    JobWindowWidget *a = open(JobWindows::separateWindowTag, QStringLiteral("A"));
    JobWindowWidget *b = open(JobWindows::tabTag, QStringLiteral("B"));
    JobWindowWidget *other = open();
    TabGroupFrame *frame = TabGroupFrame::frameOf(a);
    QCOMPARE(frame->showingTab(), b);
    const QString text = QStringLiteral("Submitting for notarization is not available in this version of "
                                        "Kestrane yet, and this sentence goes on to be longer than a line.");
    // The text is long enough to wrap, which is needed for the height check below to mean
    // something.
    a->showAlertSheet(QStringLiteral("Question"), text, {QStringLiteral("OK")}, [](int) {});
    QCOMPARE(frame->showingTab(), a); // its tab comes to the front
    auto *shown = SheetHost::of(a)->showingSheet()->findChild<QLabel *>(QStringLiteral("panelText"));
    QTRY_VERIFY(shown->isVisible());
    QVERIFY(shown->height() >= shown->heightForWidth(shown->width())); // no line cut off
    // The sheet must not be modal for Qt, which would block the other tab, the other window and
    // the menu bar. Only the content of its own page is disabled.
    QVERIFY(!QApplication::activeModalWidget());
    // The submit button stands for the whole page: it is disabled along with the content under a
    // sheet and enabled where no sheet is up.
    const auto content = [](JobWindowWidget *window) {
        return window->findChild<QPushButton *>(QStringLiteral("submitAppButton"));
    };
    QVERIFY(!content(a)->isEnabled());
    frame->showTab(b);
    QCOMPARE(frame->showingTab(), b);
    QVERIFY(content(b)->isEnabled());
    QVERIFY(content(other)->isEnabled());
    QVERIFY(frame->menuBar()->isEnabled());
}

void tst_windows::closeAllPutsEachSheetOnItsPage()
{
    JobWindowWidget *a = open(JobWindows::separateWindowTag, QStringLiteral("A"));
    JobWindowWidget *b = open(JobWindows::tabTag, QStringLiteral("B"));
    for (Job *job : m_windows->allControllers())
        makeBusy(job, QStringLiteral("fetching"), false, false);
    m_windows->doCloseAll();
    for (JobWindowWidget *window : {a, b}) {
        SheetHost *host = SheetHost::of(window);
        QVERIFY(host->showingSheet());
        // Each host shows its own sheet and has none queued. A sheet put on the wrong page would
        // either wait behind another or fail the ancestor check below.
        QCOMPARE(host->waitingSheets(), 0);
        QVERIFY(window->isAncestorOf(host->showingSheet()));
    }
    m_windows->doCloseAll(); // asking again adds no second confirmation
    QCOMPARE(SheetHost::of(a)->waitingSheets() + SheetHost::of(b)->waitingSheets(), 0);
}

void tst_windows::frameCloseButtonClosesEveryTab()
{
    PanelRecorder panels;
    QPointer<JobWindowWidget> idle = open();
    QPointer<JobWindowWidget> busy = open(JobWindows::tabTag);
    QPointer<JobWindowWidget> idleToo = open(JobWindows::tabTag);
    makeBusy(busy->controller(), QStringLiteral("fetching"), false, false);
    QPointer<TabGroupFrame> frame = TabGroupFrame::frameOf(idle);
    // The busy tab has asked and not been answered, so the frame has to stay and close() returns
    // false. The idle tabs on either side of it go all the same, and only the busy one raises a
    // question.
    QVERIFY(!frame->close());
    QTRY_VERIFY(!idle && !idleToo);
    QVERIFY(busy && frame);
    QCOMPARE(panels.requests.size(), 1);
    QCOMPARE(panels.requests.constFirst().window.data(), busy.data());
}

void tst_windows::lastWindowQuits()
{
    m_windows->setQuitsWithLastWindow(true);
    QSignalSpy quits(m_windows.get(), &JobWindows::quitRequested);
    JobWindowWidget *first = open();
    JobWindowWidget *second = open();
    QVERIFY(first->close());
    // Closing one of two windows must not announce the end. The signal comes once, with the last
    // window, and by the time its close() returns.
    QCOMPARE(quits.size(), 0);
    QVERIFY(second->close());
    QCOMPARE(quits.size(), 1);
}

void tst_windows::newWindowsCascade()
{
    TabGroupFrame *first = TabGroupFrame::frameOf(open());
    TabGroupFrame *second = TabGroupFrame::frameOf(open());
    // Each new frame opens 28 pixels to the right of and below the one before it, so that it does
    // not cover it completely.
    QCOMPARE(second->pos() - first->pos(), QPoint(28, 28));

    // A tab moved to a window of its own cascades from the window it left, with the icon.
    JobWindowWidget *moved = open(JobWindows::tabTag);
    QCOMPARE(TabGroupFrame::frameOf(moved), second);
    // Triggers the real menu action, which takes the tab out of its frame and gives it a new one.
    // frameOf() therefore has to be asked again afterwards.
    menuOf(moved)->action(MenuAction::MoveTabToNewWindow)->trigger();
    TabGroupFrame *third = TabGroupFrame::frameOf(moved);
    QVERIFY(third != second);
    QCOMPARE(third->pos() - second->pos(), QPoint(28, 28));
    QVERIFY(!ApplicationInfo::applicationIcon().pixmap(48).isNull());
}

void tst_windows::windowFitsSmallScreens_data()
{
    // What a screen leaves a window, in Qt's device-independent pixels (a scale factor divides the
    // screen, fonts keep their logical size): the screen less a panel and a title bar.
    constexpr int panelAndTitleBar = 64;
    QTest::addColumn<QSize>("room");
    QTest::newRow("1280x720 at 100%") << QSize(1280, 720 - panelAndTitleBar);
    // 1366 by 768 at a factor of 1.25 is 1092.8 by 614.4, rounded to 1093 by 614; less 64 for the
    // panel and title bar, 1093 by 550 remains. The row at 200% leaves 800 by 436, the smallest
    // room of the three.
    QTest::newRow("1366x768 at 125%") << QSize(qRound(1366 / 1.25), qRound(768 / 1.25) - panelAndTitleBar);
    QTest::newRow("1600x1000 at 200%") << QSize(1600 / 2, 1000 / 2 - panelAndTitleBar);
}

// The window shrinks into the room with the log, the status and Cancel in view; the option
// groups scroll instead.
void tst_windows::windowFitsSmallScreens()
{
    QFETCH(QSize, room);
    JobWindowWidget *window = open();
    TabGroupFrame *frame = TabGroupFrame::frameOf(window);
    // A new window opens within the screen it is on, whatever its contents would like.
    const QRect screen = frame->screen()->availableGeometry();
    QVERIFY2(screen.contains(frame->geometry()),
        qPrintable(QStringLiteral("%1x%2").arg(frame->width()).arg(frame->height())));
    frame->resize(room);
    // A frame whose minimum size exceeds the room would not take this size, so the comparison also
    // guards against contents that push the minimum up.
    QTRY_COMPARE(frame->size(), room);
    const QRect inside = frame->rect();
    // Maps the widget's box into the frame's coordinates and asks that all of it lies inside. A
    // widget that is missing, hidden or partly beyond the edge counts as not shown, and the
    // failure message is its name.
    const auto shown = [&](const char *name) {
        auto *widget = window->findChild<QWidget *>(QLatin1String(name));
        return widget && widget->isVisible()
            && inside.contains(QRect(widget->mapTo(frame, QPoint()), widget->size()));
    };
    for (const char *name :
        {"cancelButton", "statusLine", "statusTextView", "submitAppButton", "appletNameField"})
        QVERIFY2(shown(name), name);
    auto *log = window->findChild<QPlainTextEdit *>(QStringLiteral("statusTextView"));
    // Being in view is not enough for the log: its viewport must have room for at least four lines
    // of text.
    QVERIFY(log && log->viewport()->height() >= 4 * log->fontMetrics().lineSpacing());
    auto *options = window->findChild<QScrollArea *>(QStringLiteral("optionGroupsScroller"));
    QVERIFY(options && options->height() >= 96);
}

void tst_windows::longTabTitlesElide()
{
    const QString longName = QStringLiteral("An Application With A Very Long Name Indeed %1.app");
    JobWindowWidget *first = open(JobWindows::separateWindowTag, longName.arg(1));
    open(JobWindows::tabTag, longName.arg(2));
    open(JobWindows::tabTag, longName.arg(3));
    TabGroupFrame *frame = TabGroupFrame::frameOf(first);
    // At 600 pixels the three long names cannot stand side by side in full, so the bar has to
    // shorten them.
    frame->resize(600, 500);
    QTabBar *bar = frame->findChild<QTabBar *>();
    QTRY_VERIFY(bar->isVisible());
    // Cutting in the middle keeps the end of each name. These titles differ only there, in
    // "1.app", "2.app" and "3.app".
    QCOMPARE(bar->elideMode(), Qt::ElideMiddle);
    const QRect last = bar->tabRect(bar->count() - 1);
    // With the last tab's right edge inside the bar, every tab can be reached without scrolling
    // the bar.
    QVERIFY2(last.right() <= bar->width(), "the last tab lies beyond the bar");
}

void tst_windows::returnInCredentialFieldSubmits()
{
    for (const char *name : {"appleIDField", "appPassField", "providerNameField"}) {
        // Each field gets a window of its own, so that what the previous Return started cannot
        // disable the button or add to the count.
        JobWindowWidget *window = open();
        auto *submit = window->findChild<QPushButton *>(QStringLiteral("submitAppButton"));
        QVERIFY(submit->isDefault());
        QSignalSpy pressed(submit, &QPushButton::clicked);
        QTest::keyClick(window->findChild<QLineEdit *>(QLatin1String(name)), Qt::Key_Return);
        QVERIFY2(pressed.size() == 1, name);
    }
}

// Alt+S and Alt+T press the two retitled buttons by keyboard under every title they take, and the
// staple button's key equivalent takes Ctrl, never a bare letter.
// Cancelling a prepared submission gives the window back its untitled name.
void tst_windows::accessKeysSurviveRetitles()
{
    PanelRecorder panels; // whatever the presses ask is answered at once
    for (int answer = 0; answer < 8; ++answer)
        panels.answerButtons({1});
    JobWindowWidget *window = open();
    TabGroupFrame *frame = TabGroupFrame::frameOf(window);
    frame->activateWindow();
    // Shortcuts belong to the active window; without waiting for it, the key presses below could
    // go unanswered.
    QVERIFY(QTest::qWaitForWindowActive(frame));
    auto *submit = window->findChild<QPushButton *>(QStringLiteral("submitAppButton"));
    auto *staple = window->findChild<QPushButton *>(QStringLiteral("stapleOnlyButton"));
    QSignalSpy submitted(submit, &QPushButton::clicked);
    QSignalSpy stapled(staple, &QPushButton::clicked);
    const auto press = [&](Qt::Key key, Qt::KeyboardModifier modifier) {
        // What the last press started has ended: the buttons answer again.
        QTRY_VERIFY(submit->isEnabled() && staple->isEnabled());
        // The keys go to a text field, as when the user is typing there. The shortcuts must work
        // from it, while a plain letter must remain ordinary input.
        QTest::keyClick(window->findChild<QLineEdit *>(QStringLiteral("appleIDField")), key, modifier);
    };

    QCOMPARE(submit->text(), QStringLiteral("&Submit…"));
    QCOMPARE(staple->text(), QStringLiteral("S&taple Only…"));
    press(Qt::Key_S, Qt::AltModifier);
    QTRY_COMPARE(submitted.size(), 1);
    press(Qt::Key_T, Qt::AltModifier);
    QTRY_COMPARE(stapled.size(), 1);
    press(Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(stapled.size(), 2);
    press(Qt::Key_O, Qt::NoModifier);
    // Compared at once, with the count still 2 from Alt+T and Ctrl+O: the bare O went into the
    // field and pressed nothing.
    QCOMPARE(stapled.size(), 2);

    // Puts the window into its prepared mode, in which it takes the item's file name as its title
    // and both buttons change theirs. "Cancel" contains no T, so the access key follows in
    // brackets and Alt+T keeps reaching the same button.
    const auto prepare = [&] {
        window->controller()->prepareForDirectSubmit(
            QUrl::fromLocalFile(QStringLiteral("/tmp/My App.app")), std::nullopt);
        QCOMPARE(window->title(), QStringLiteral("My App.app"));
        QCOMPARE(submit->text(), QStringLiteral("&Submit Now"));
        QCOMPARE(staple->text(), QStringLiteral("Cancel (&T)"));
    };
    prepare();
    // Both titles have room on either side.
    for (QPushButton *button : {submit, staple}) {
        QString text = button->text();
        // The ampersand only marks the access key and is not drawn, so it must not count towards
        // the width. The 16 pixels are for both sides together.
        text.remove(u'&');
        QVERIFY2(button->width() - button->fontMetrics().horizontalAdvance(text) >= 16, qPrintable(text));
    }
    press(Qt::Key_S, Qt::AltModifier); // submits, leaving the prepared mode
    QTRY_COMPARE(submitted.size(), 2);
    prepare();
    press(Qt::Key_T, Qt::AltModifier); // cancels the prepared submission
    // The third press of this button: Alt+T and Ctrl+O came before. In the prepared mode the click
    // cancels, after which the button has its usual title again.
    QTRY_COMPARE(stapled.size(), 3);
    QTRY_COMPARE(staple->text(), QStringLiteral("S&taple Only…"));
    // The window gave up the item, and its name with it.
    QCOMPARE(window->title(), QStringLiteral("Untitled"));
}

void tst_windows::droppedItemsOpen()
{
    JobWindowWidget *window = open();
    QSignalSpy opened(m_windows.get(), &JobWindows::openFilesRequested);
    QMimeData data;
    // One item that can be opened and one that cannot. The drag is accepted for the sake of the
    // first, and the signal must carry that one alone.
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/My App.app")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.constFirst().constFirst().toStringList(), QStringList({"/tmp/My App.app"}));

    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    // Starts from a known state, so that the event can only be found accepted if the window
    // accepted it.
    refused.setAccepted(false);
    QCoreApplication::sendEvent(window, &refused);
    QVERIFY(!refused.isAccepted());
}

void tst_windows::browseChoosesTheItem()
{
    PanelRecorder panels;
    // Built by hand, because an open panel's answer needs the chosen file besides the button.
    PanelAnswer answer;
    answer.button = 0;
    answer.urls = {QUrl::fromLocalFile(QStringLiteral("/tmp/My App.app"))};
    panels.answers.append(answer);
    JobWindowWidget *window = open();
    QSignalSpy chosen(m_windows.get(), &JobWindows::itemChosen);
    window->findChild<QPushButton *>(QStringLiteral("browseButton"))->click();
    QCOMPARE(panels.requests.size(), 1);
    QCOMPARE(panels.requests.constFirst().kind, PanelRequest::Kind::OpenPanel);
    // The recorder answers in place of a file dialog, so nothing applies the filter by itself. The
    // test calls the function passed along with the request to see that a text file would be
    // greyed out.
    QVERIFY(
        !panels.requests.constFirst().shouldEnableURL(QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))));
    QTRY_COMPARE(chosen.size(), 1);
    // The signal carries the job whose button was pressed and then the path, so the receiver knows
    // which window the item is for.
    QCOMPARE(chosen.constFirst().at(0).value<Job *>(), window->controller());
    QCOMPARE(chosen.constFirst().at(1).toString(), "/tmp/My App.app");
}

// --- menus -----------------------------------------------------------------------------------

void tst_windows::mergeAllEnabledInEveryWindow()
{
    JobWindowWidget *older = open();
    open();
    // The older window was alone when it was opened. Its menu must notice the second window too,
    // not just the menu of the newest one.
    QVERIFY(menuOf(older)->action(MenuAction::MergeAllWindows)->isEnabled());
}

void tst_windows::accessKeysUnique()
{
    JobWindowWidget *window = open();
    QMenuBar *bar = TabGroupFrame::frameOf(window)->menuBar();
    // Within the window: the menu bar's titles and every shown button and label, each key once,
    // or Alt+key would reach none of them.
    QSet<QChar> windowKeys;
    // Takes the letter after the ampersand in lower case, since Alt+S and Alt+s are the same key:
    // "S&taple Only…" gives t. A text with no ampersand, or with one at its very end, has no
    // access key and is passed over.
    const auto addKey = [&windowKeys](const QString &text) {
        const qsizetype at = text.indexOf(u'&');
        if (at < 0 || at + 1 >= text.size())
            return;
        const QChar key = text.at(at + 1).toLower();
        QVERIFY2(!windowKeys.contains(key), qPrintable(text));
        windowKeys.insert(key);
    };
    for (QAction *menuItem : bar->actions())
        addKey(menuItem->text());
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(window))
            continue;
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            addKey(button->text());
        else if (auto *label = qobject_cast<QLabel *>(widget))
            addKey(label->text());
    }

    for (QAction *menuItem : bar->actions()) {
        // A new set for each menu, because an open menu answers only its own letters. The same
        // letter may serve in two menus, but not twice in one.
        QSet<QChar> keys;
        for (QAction *item : menuItem->menu()->actions()) {
            const qsizetype at = item->text().indexOf(u'&');
            if (at < 0 || at + 1 >= item->text().size())
                continue;
            const QChar key = item->text().at(at + 1).toLower();
            QVERIFY2(!keys.contains(key), qPrintable(item->text()));
            keys.insert(key);
        }
    }
}

void tst_windows::helpAddressWithoutHandler()
{
    PanelRecorder panels;
    panels.answerButtons({0});
    // Nothing registers a handler here, unlike in helpAddresses(). The test counts on the desktop
    // refusing the address, and the alert must then name it so that the user can still get there.
    menuOf(open())->action(MenuAction::VisitOurWebsite)->trigger();
    QCOMPARE(panels.requests.size(), 1);
    QCOMPARE(panels.requests.constFirst().kind, PanelRequest::Kind::Alert);
    QCOMPARE(panels.requests.constFirst().title, "Cannot Open Address");
    QVERIFY(panels.requests.constFirst().text.contains(QStringLiteral(KESTRANE_WEBSITE_URL)));
}

void tst_windows::helpShowsTheUserGuide()
{
    // Asks twice, each time from the menu of a different window, to show that the guide is shared
    // by the application and not made anew for each window.
    for (int time = 0; time < 2; ++time)
        menuOf(open())->action(MenuAction::ShowUserGuide)->trigger();
    QList<QTextBrowser *> guides;
    // The guide is a top-level widget of its own and not a child of a job window, so it is looked
    // for by type and object name among all of them.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *guide = qobject_cast<QTextBrowser *>(top);
            guide && guide->objectName() == QLatin1String("userGuide"))
            guides.append(guide);
    }
    QCOMPARE(guides.size(), 1); // one window, however often asked
    QTRY_VERIFY(guides.constFirst()->isVisible());
    QVERIFY(guides.constFirst()->toPlainText().contains(QStringLiteral("Kestrane user guide")));
    // The pictures are found beside the guide.
    QVERIFY(!guides.constFirst()
                 ->document()
                 ->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("images/main-window.png")))
                 .isNull());
    guides.constFirst()->close();
}

// With neither a file manager on the bus nor a handler for folders, Show File says where the file is.
void tst_windows::showFileWithoutFileManager()
{
    PanelRecorder panels;
    panels.answerButtons({0});
    JobWindowWidget *window = open();
    window->revealFile(QStringLiteral("/tmp/My App - Notarized/My App.app"));
    QTRY_COMPARE(panels.requests.size(), 1);
    QCOMPARE(panels.requests.constFirst().title, "Cannot Show File");
    QVERIFY(panels.requests.constFirst().text.contains(QStringLiteral("/tmp/My App - Notarized/My App.app")));
}

void tst_windows::extraEntitlementsFileShown()
{
    JobWindowWidget *window = open();
    auto *label = window->findChild<QLabel *>(QStringLiteral("extraEntitlementsFileLabel"));
    QVERIFY(label);
    QCOMPARE(label->text(), QString());
    // The second path shows that a new choice replaces the old one. The label has only the file
    // name, and the tooltip the full path, which tells apart files of the same name.
    for (const QString &path : {QStringLiteral("/tmp/a/Extra.plist"), QStringLiteral("/tmp/b/Other.plist")}) {
        window->controller()->setExtraEntitlementsURL(QUrl::fromLocalFile(path));
        QCOMPARE(label->text(), QFileInfo(path).fileName());
        QCOMPARE(label->toolTip(), path);
    }
    // An empty URL means that no file is chosen, and the label must become empty again rather than
    // keep the last name.
    window->controller()->setExtraEntitlementsURL(QUrl());
    QCOMPARE(label->text(), QString());
}

void tst_windows::menuValidation_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<bool>("jobActionsEnabled");
    // A prepared submission is not busy, yet it blocks the job actions just the same, so the menu
    // cannot go by the busy flag alone.
    QTest::newRow("idle") << false << false << true;
    QTest::newRow("busy") << true << false << false;
    QTest::newRow("prepared submission") << false << true << false;
}

void tst_windows::menuValidation()
{
    QFETCH(bool, busy);
    QFETCH(bool, prepared);
    QFETCH(bool, jobActionsEnabled);
    JobWindowWidget *window = open();
    Job *job = window->controller();
    if (busy)
        makeBusy(job, QStringLiteral("submitting"), true, false);
    // Sets up only the sign of the prepared mode, a staple button whose action is
    // CancelDirectSubmit, without preparing a real item.
    if (prepared)
        job->buttons().setStapleOnlyButton(
            QStringLiteral("Cancel"), {}, QStringLiteral("\x1b"), Job::ButtonAction::CancelDirectSubmit);
    MainMenu *menu = menuOf(window);
    for (MenuAction action : {MenuAction::Submit, MenuAction::StapleOnly, MenuAction::SignOnly,
             MenuAction::SetDocumentDefaults, MenuAction::InfoForUUIDInFile,
             MenuAction::InfoForUUIDOnClipboard, MenuAction::InfoForUUIDOfLastUpload,
             MenuAction::FetchHistory, MenuAction::ListProviderShortnames})
        QCOMPARE(menu->action(action)->isEnabled(), jobActionsEnabled);
    // These concern windows, printing or the application rather than a job's work, so they stay
    // enabled in all three states.
    for (MenuAction action : {MenuAction::NewWindow, MenuAction::NewTab, MenuAction::Close,
             MenuAction::CloseWindow, MenuAction::CloseAll, MenuAction::Print, MenuAction::PageSetup,
             MenuAction::About, MenuAction::ResetDocumentDefaults})
        QVERIFY(menu->action(action)->isEnabled());

    // A shortcut reaching a disabled job action does nothing but beep.
    PanelRecorder panels;
    window->perform(MenuAction::Submit);
    // perform() is called directly and so passes by the disabled menu item; the window has to
    // check again itself. An idle job raises a panel, a busy or prepared one raises none.
    QCOMPARE(panels.requests.isEmpty(), !jobActionsEnabled);
}

void tst_windows::doAgainItem_data()
{
    QTest::addColumn<uint>("lastAction");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("nothing yet") << 0u << "Submit Again" << false;
    QTest::newRow("submission") << 1u << "Submit Again" << true;
    QTest::newRow("staple only") << 2u << "Staple Again" << true;
    QTest::newRow("sign only") << 3u << "Sign Again" << true;
    // The test sets the staple-only action before this one, so for an unknown value such as 7 the
    // item keeps "Staple Again".
    QTest::newRow("unknown keeps the last") << 7u << "Staple Again" << true;
}

void tst_windows::doAgainItem()
{
    QFETCH(uint, lastAction);
    QFETCH(QString, title);
    QFETCH(bool, enabled);
    JobWindowWidget *window = open();
    MainMenu *menu = menuOf(window);
    QAction *item = menu->action(MenuAction::DoAgain);
    // The item is brought up to date when the File menu is about to open. Sending that signal by
    // name does the same without popping up a menu, which would wait for input.
    const auto fileMenuOpens = [menu] { QMetaObject::invokeMethod(menu->fileMenu(), "aboutToShow"); };
    fileMenuOpens();
    QCOMPARE(item->text(), "Submit Again");
    QVERIFY(!item->isEnabled());

    // Gives the item a title and state that differ from the initial ones. The row with 0 then
    // proves a real change back to a disabled "Submit Again", and the row with 7 proves that
    // nothing changes.
    window->controller()->setLastAction(Job::stapleOnlyAction);
    fileMenuOpens();
    window->controller()->setLastAction(lastAction);
    fileMenuOpens();
    QCOMPARE(item->text(), title);
    QCOMPARE(item->isEnabled(), enabled);
}

void tst_windows::stapleOnlyOpensItsPanel()
{
    PanelRecorder panels;
    panels.answerButtons({0});
    JobWindowWidget *window = open();
    window->perform(MenuAction::StapleOnly);
    QCOMPARE(panels.requests.size(), 1);
    QCOMPARE(panels.requests.constFirst().title,
        "Choose an app, disk image, .pkg, .plugin or .fmplugin to try to staple");
    // The answer is a button with no item chosen, so there is nothing to staple and the job has to
    // return to "ready" and not stay busy.
    QTRY_COMPARE(window->controller()->statusString(), "ready");
    QVERIFY(!window->controller()->isBusy());
}

void tst_windows::printAndPageSetupReachable()
{
    JobWindowWidget *window = open();
    for (const auto &[action, name] :
        {std::pair{MenuAction::Print, "printPanel"}, std::pair{MenuAction::PageSetup, "pageSetupPanel"}}) {
        menuOf(window)->action(action)->trigger();
        auto *dialog = window->findChild<QDialog *>(QLatin1String(name));
        QVERIFY2(dialog, name);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // Ends the first dialog before the next is asked for, so that the window does not have two
        // at once.
        dialog->reject();
    }
}

void tst_windows::helpAddresses_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QUrl>("url");
    // The action travels through the table as an int and is cast back in the test, which spares
    // the enum a registration as a metatype.
    QTest::newRow("e-mail") << int(MenuAction::SendUsEmail)
                            << QUrl(QStringLiteral("mailto:" KESTRANE_SUPPORT_EMAIL));
    QTest::newRow("web site") << int(MenuAction::VisitOurWebsite)
                              << QUrl(QStringLiteral(KESTRANE_WEBSITE_URL));
    QTest::newRow("forum") << int(MenuAction::ShowUsersForum) << QUrl(QStringLiteral(KESTRANE_FORUM_URL));
}

void tst_windows::helpAddresses()
{
    QFETCH(int, action);
    QFETCH(QUrl, url);
    UrlRecorder recorder;
    // All three schemes go to the recorder whatever the row, so a wrong address is recorded as
    // well and none reaches the real desktop.
    for (const char *scheme : {"mailto", "http", "https"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &recorder, "open");
    menuOf(open())->action(MenuAction(action))->trigger();
    // Taken back before the comparison, because a failed QCOMPARE leaves the function at once.
    for (const char *scheme : {"mailto", "http", "https"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    QCOMPARE(recorder.urls, QList<QUrl>({url}));
}

void tst_windows::requestFileFilter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("the request file") << "RequestUUID.txt" << true;
    QTest::newRow("other text file") << "notes.txt" << false;
    // The extension is recognised in any case, so "notes.TXT" is refused like "notes.txt". The
    // name itself is compared exactly, which is why "RequestUUID.TXT" is refused too. Items with
    // another extension or none, folders included, are let through.
    QTest::newRow("capital extension") << "notes.TXT" << false;
    QTest::newRow("request file in other capitals") << "requestuuid.txt" << false;
    QTest::newRow("request name, capital extension") << "RequestUUID.TXT" << false;
    QTest::newRow("other type") << "My App.zip" << true;
    QTest::newRow("no extension") << "README" << true;
    QTest::newRow("folder") << "Submissions" << true;
}

void tst_windows::requestFileFilter()
{
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    QCOMPARE(panelShouldEnableURL(QUrl::fromLocalFile(QStringLiteral("/tmp/job/") + name)), enabled);
}

void tst_windows::openPanelRefusesFilteredItems()
{
    QTemporaryDir folder;
    // The dialog works on the file system, so both files must exist. They have the same allowed
    // type, and only shouldEnableURL tells them apart.
    for (const char *name : {"RequestUUID.txt", "notes.txt"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    JobWindowWidget *window = open();
    JobWindow::OpenPanelOptions options;
    options.message = QStringLiteral("Choose the RequestUUID.txt file");
    options.directory = QUrl::fromLocalFile(folder.path());
    options.allowedFileTypes = {QStringLiteral("txt")};
    options.shouldEnableURL = panelShouldEnableURL;
    // Stays unset until the callback runs, which separates a panel that has not answered from one
    // that answered with an empty list.
    std::optional<QList<QUrl>> chosen;
    window->showOpenPanel(options, [&chosen](const QList<QUrl> &urls) { chosen = urls; });

    QCOMPARE(Panels::openDialogs().size(), 1);
    auto *panel = qobject_cast<QFileDialog *>(Panels::openDialogs().constFirst());
    QVERIFY(panel);
    QCOMPARE(panel->windowModality(), Qt::WindowModal);
    panel->selectFile(folder.filePath(QStringLiteral("notes.txt")));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object. This
    // takes the same path as the Open button.
    QMetaObject::invokeMethod(panel, "accept");
    QVERIFY(panel->isVisible()); // a refused item cannot be chosen, even by typing its name
    QVERIFY(!chosen);
    panel->selectFile(folder.filePath(QStringLiteral("RequestUUID.txt")));
    QMetaObject::invokeMethod(panel, "accept");
    QTRY_VERIFY(chosen.has_value());
    QCOMPARE(*chosen, QList<QUrl>({QUrl::fromLocalFile(folder.filePath(QStringLiteral("RequestUUID.txt")))}));
}

void tst_windows::closingAnswersOpenSheetAsCancelled()
{
    JobWindowWidget *window = open();
    JobWindowWidget *tab = open(JobWindows::tabTag);
    // -1 is no button's index, so a callback that never ran cannot pass for an answer. Closing
    // must give 1, the "No" of two buttons, which is taken as the one that declines.
    int answered = -1;
    tab->showAlertSheet(QStringLiteral("Question"), QStringLiteral("Text"),
        {QStringLiteral("Yes"), QStringLiteral("No")}, [&answered](int chosen) { answered = chosen; });
    QCOMPARE(Panels::openDialogs().size(), 1);
    tab->doCloseDocument(JobWindowWidget::CloseSender::Script);
    QTRY_COMPARE(answered, 1); // the last button
    QTRY_VERIFY(Panels::openDialogs().isEmpty()); // the frame stays usable for the other tab
    QVERIFY(window->isVisible());
}

void tst_windows::closedWindowIgnoresLaterChanges()
{
    QPointer<JobWindowWidget> window = open();
    QPointer<Job> job = window->controller();
    QVERIFY(window->close());
    QVERIFY(window && job); // both go on a later turn of the event loop
    // What the job or the application announces meanwhile must not reach the closed window.
    emit job->isBusyChanged();
    // These signals are sent by hand while the closed window still exists, so a connection left in
    // place would really run. They cover the job's values and the shared context besides the job
    // itself.
    emit job->values().roleChanged(Box::useDiskImage);
    m_windows->context().setDropDMGConfigNames({QStringLiteral("Default")}, true);
    QTRY_VERIFY(!window && !job);
}

void tst_windows::runningWorkEndsBeforeTheWindowsGo()
{
    // The shell creates this file when it runs, which tells the test that the tool has started.
    const QString started = m_dir.filePath(QStringLiteral("started"));
    QPointer<Job> job = open()->controller();
    auto command = std::make_shared<FakeScriptCommand>();
    job->setCurrentCommand(command);
    QVERIFY(job->beginOperation(OperationKind::Submit, QStringLiteral("submitting"), {}));
    makeBusy(job, QStringLiteral("submitting"), true, false);
    // Written by the background task and read by the test, hence atomic. Shared ownership keeps it
    // valid for whichever of the two ends last.
    auto readTheContext = std::make_shared<std::atomic<bool>>(false);
    // The task holds a plain pointer to the job, so the job may not be deleted before the task has
    // returned. That order is what this test checks.
    job->runInBackground([job = job.data(), started, readTheContext] {
        const QStringList script{
            QStringLiteral("-c"), QStringLiteral("touch \"$0\"; exec sleep 120"), started};
        // The path is passed as an argument and read as "$0", so no character in it can upset the
        // script. exec puts sleep in the shell's place, so that stopping the tool's process stops
        // the sleep itself and leaves no child behind.
        job->taskRunner().runTool(QStringLiteral("/bin/sh"), script, job->uniqueID());
        // A stage goes on after its tool: it reads the application's values and reports.
        *readTheContext = job->appDelegate().altoolVersionNumber() > 0;
        job->dispatchFinalAlertOrMessage(FailureTitles::errorSigningCode,
            QStringLiteral("See the log for details."), QStringLiteral("killed"));
    });
    // Waits until the tool is really running; otherwise the windows could go before there was any
    // work to end.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 30000);

    m_windows.reset(); // the application goes with the job's tool still running
    // The flag is set only after runTool() has returned and a version number above zero has been
    // read from the application. A context torn down too early, or a task left behind, would not
    // get it set in time.
    QVERIFY(*readTheContext); // the task ended while the context was there
    QVERIFY(!job);
    // The stage reports its own failure while the application goes, yet the script may be answered
    // only once. The number is the one closeOnPollingJob() expects for a closed window.
    QCOMPARE(command->answers, 1);
    QCOMPARE(command->errorNumber, std::optional(1118));
}

// Makes the QApplication that the widgets need and runs the test slots. The include below it
// brings in the generated code for the Q_OBJECT classes, which is needed here because they are
// declared in a source file and not in a header.
QTEST_MAIN(tst_windows)
#include "tst_windows.moc"
