// The windows as a user sees them: no text cut short by the box that shows it (a popup's entry
// by its field, anything by the side of the scroll area it is in), in the main window, a sheet, and the About
// panel in a light and a dark palette. Pictures of each go to $KESTRANE_SCREENSHOT_DIR when it is set.
#include "app/AboutController.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"
#include "gui/SheetHost.h"
#include "gui/TabGroupFrame.h"
#include "job/DocumentDefaults.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>

// The tests share one Defaults and one JobWindows for the whole run, so windows opened by one test
// are still there in the next. Each picture is saved after the text check, so a failed check
// leaves none.
class tst_screens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void mainWindow();
    void sheet();
    void apiKeySheet();
    void aboutPanel_data();
    void aboutPanel();
    void cleanupTestCase();

private:
    // Returns null if the frame does not appear in time, which the callers check before using the
    // window.
    JobWindowWidget *openWindow();
    // Every visible label and button that is narrower than its text, by name.
    static QStringList cutTexts(const QWidget *window);
    // Does nothing when the environment variable is unset or empty, so an ordinary run writes no
    // pictures.
    static void save(QWidget *window, const QString &name);

    // Declared first and so destroyed last; the defaults file lies in this folder, and m_windows
    // works on m_defaults.
    QTemporaryDir m_dir;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<JobWindows> m_windows;
};

void tst_screens::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_defaults = std::make_unique<Defaults>(m_dir.filePath(QStringLiteral("defaults.plist")));
    DocumentDefaults::registerApplicationSettings(*m_defaults);
    m_windows = std::make_unique<JobWindows>(*m_defaults);
    m_windows->context().createTaskMasters();
}

void tst_screens::cleanupTestCase()
{
    // The windows go here, while the QApplication is still running, rather than with the test
    // object's members.
    m_windows.reset();
}

JobWindowWidget *tst_screens::openWindow()
{
    JobWindowWidget *window = m_windows->windowOf(m_windows->newDocument(JobWindows::separateWindowTag));
    // What gets exposed is the frame, the top-level window; the job window is a page inside it.
    return QTest::qWaitForWindowExposed(TabGroupFrame::frameOf(window)) ? window : nullptr;
}

namespace {

// More than the window needs beside its option groups, in pixels.
constexpr int roomBesideTheGroups = 120;

// A popup whose current entry is wider than the field it is drawn in.
bool popupCut(const QComboBox &popup)
{
    QStyleOptionComboBox option;
    option.initFrom(&popup);
    option.editable = popup.isEditable();
    const QRect field =
        popup.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &popup);
    return popup.fontMetrics().horizontalAdvance(popup.currentText()) > field.width();
}

// A widget reaching past the side of the scroll area it is in, where that does not scroll
// sideways.
bool pastScrollerSide(const QWidget &widget)
{
    for (const QWidget *up = widget.parentWidget(); up; up = up->parentWidget()) {
        const auto *scroller = qobject_cast<const QScrollArea *>(up);
        if (!scroller)
            continue;
        const QWidget *viewport = scroller->viewport();
        if (scroller->horizontalScrollBar()->isVisible())
            return false;
        return widget.mapTo(viewport, QPoint(widget.width(), 0)).x() > viewport->width();
    }
    return false;
}

// A shown text of the widget that its box, or the scroll area it is in, cuts short.
bool cutShort(const QWidget &widget)
{
    if (pastScrollerSide(widget))
        return true;
    if (const auto *popup = qobject_cast<const QComboBox *>(&widget))
        return popupCut(*popup);
    const auto *label = qobject_cast<const QLabel *>(&widget);
    if (label && label->wordWrap())
        return label->height() < label->heightForWidth(label->width());
    return widget.width() < widget.minimumSizeHint().width();
}

} // namespace

QStringList tst_screens::cutTexts(const QWidget *window)
{
    QStringList cut;
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible() || !widget->isVisibleTo(window))
            continue;
        const auto *label = qobject_cast<const QLabel *>(widget);
        const auto *popup = qobject_cast<const QComboBox *>(widget);
        const bool shown = (label && !label->text().isEmpty())
            || qobject_cast<const QAbstractButton *>(widget) || (popup && !popup->currentText().isEmpty());
        if (shown && cutShort(*widget))
            cut.append(widget->objectName());
    }
    return cut;
}

void tst_screens::save(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("KESTRANE_SCREENSHOT_DIR");
    // QVERIFY leaves just this function when saving fails; the test is still marked as failed.
    if (!folder.isEmpty())
        QVERIFY(window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
}

void tst_screens::mainWindow()
{
    JobWindowWidget *window = openWindow();
    QVERIFY(window);
    TabGroupFrame *frame = TabGroupFrame::frameOf(window);
    QCOMPARE(cutTexts(frame), QStringList());
    // On a screen narrower than the option groups the window fits the screen all the same; on one
    // with room for them they do not scroll sideways.
    const int screenWidth = frame->screen()->availableGeometry().width();
    QTRY_VERIFY(frame->frameGeometry().width() <= screenWidth);
    const auto *scroller = frame->findChild<QScrollArea *>(QStringLiteral("optionGroupsScroller"));
    QVERIFY(scroller);
    if (screenWidth > scroller->widget()->minimumSizeHint().width() + roomBesideTheGroups)
        QTRY_VERIFY(!scroller->horizontalScrollBar()->isVisible());
    save(frame, QStringLiteral("main-window"));
}

void tst_screens::sheet()
{
    JobWindowWidget *window = openWindow();
    QVERIFY(window);
    window->showAlertSheet(QStringLiteral("Continue Closing?"),
        QStringLiteral("Closing now may abort the uploading of your app."),
        {QStringLiteral("Cancel"), QStringLiteral("Close")}, [](int) {});
    // The sheet is taken from the window's own host, and the picture below shows the whole frame
    // with the sheet in place.
    QDialog *sheet = SheetHost::of(window)->showingSheet();
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->isVisible());
    QCOMPARE(cutTexts(sheet), QStringList());
    save(TabGroupFrame::frameOf(window), QStringLiteral("sheet"));
}

// The API Key sheet with a long key path and a refusal's text showing.
void tst_screens::apiKeySheet()
{
    // Set before the window opens, so that it starts with the API key service and the long path
    // already chosen.
    m_defaults->setValue(SettingsKeys::notaryService, QStringLiteral("api"));
    m_defaults->setValue(SettingsKeys::apiKeyID, QStringLiteral("SIMKEY2X9R"));
    m_defaults->setValue(SettingsKeys::apiKeyFile,
        QStringLiteral(
            "/home/developer/Documents/App Store Connect/Keys/Team Jane Doe/AuthKey_SIMKEY2X9R.p8"));
    JobWindowWidget *window = openWindow();
    QVERIFY(window);
    window->findChild<QPushButton *>(QStringLiteral("apiKeyButton"))->click();
    QDialog *sheet = SheetHost::of(window)->showingSheet();
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->isVisible());
    sheet->findChild<QPushButton *>(QStringLiteral("apiKeyTestButton"))->click(); // no issuer: refused
    QTRY_VERIFY(!sheet->findChild<QLabel *>(QStringLiteral("apiKeyResultLabel"))->text().isEmpty());
    // Tried repeatedly, because the result text has just appeared and the layout may need a turn
    // of the event loop to make room for it.
    QTRY_COMPARE(cutTexts(sheet), QStringList());
    save(TabGroupFrame::frameOf(window), QStringLiteral("api-key-sheet"));
    // The defaults are shared with the other tests, so the choice of service is taken back.
    m_defaults->remove(SettingsKeys::notaryService);
}

void tst_screens::aboutPanel_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void tst_screens::aboutPanel()
{
    QFETCH(bool, dark);
    // The palette belongs to the whole application. It is kept here and put back at the end, so
    // that the next row starts from the same colours.
    const QPalette original = QApplication::palette();
    QPalette palette = original;
    if (dark) {
        palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        palette.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    }
    QApplication::setPalette(palette);
    AboutController::doShowAboutPanel();
    AboutController *panel = AboutController::instance();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QCOMPARE(cutTexts(panel), QStringList());
    // The title stays readable on the panel's background.
    const auto *title = panel->findChild<QLabel *>(QStringLiteral("mTitleView"));
    // Lightness runs from 0 to 255. If the panel takes the dark window colour 0x2b, which is
    // lightness 43, the title needs at least 144 to pass, since the difference must exceed 100.
    const int contrast = qAbs(title->palette().color(QPalette::WindowText).lightness()
        - panel->palette().color(QPalette::Window).lightness());
    QVERIFY2(contrast > 100, qPrintable(QString::number(contrast)));
    save(panel, dark ? QStringLiteral("about-dark") : QStringLiteral("about-light"));
    // The panel comes from a static instance(), so it is closed before the next row shows it under
    // another palette.
    panel->close();
    QApplication::setPalette(original);
}

QTEST_MAIN(tst_screens)
#include "tst_screens.moc"
