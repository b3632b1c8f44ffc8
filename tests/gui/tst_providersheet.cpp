// The provider sheet of a job window: its three pages, OK with the chosen entry, Cancel, and a
// window that closes with the sheet up.
#include "JobTestDoubles.h"
#include "TestJobs.h"
#include "gui/JobWindowWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

class TestProviderSheet : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pagesAndOK();
    void sheetFitsEachPage();
    void cancelAndEscapeAnswerZero();
    void closingTheWindowAnswersCancel();

private:
    // Looked up anew at each call, so null means that no sheet is left under the window. part()
    // uses the result unchecked and may only be called while a sheet exists.
    QDialog *sheet() const { return m_window->findChild<QDialog *>(QStringLiteral("providerSheetWindow")); }
    template <typename T> T *part(const char *name) const
    {
        return sheet()->findChild<T *>(QLatin1String(name));
    }
    void begin();

    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    JobContext *m_job = nullptr; // the window's
    QPointer<JobWindowWidget> m_window;
    // One pair per call of the callback, so comparing the whole list also proves that the sheet
    // answered just once: OK on the second entry leaves {{1, 1}}.
    QList<std::pair<int, int>> m_answers;
};

void TestProviderSheet::init()
{
    m_defaults = std::make_unique<TestDefaults>();
    m_context = std::make_unique<TestContext>(m_defaults->store);
    m_job = TestJobs::makeJob(*m_context).release();
    m_window = new JobWindowWidget(TestJobs::asDocument(m_job));
    m_window->show();
    m_answers.clear();
}

void TestProviderSheet::cleanup()
{
    delete m_window; // releases the job
    // Runs the deletions put off with deleteLater() while the context and the defaults still
    // exist. Those two go last, in the reverse of the order in which init() made them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_context.reset();
    m_defaults.reset();
}

void TestProviderSheet::begin()
{
    m_window->beginProviderSheet([this](int code, int selected) { m_answers.append({code, selected}); });
    QVERIFY(sheet());
    QTRY_VERIFY(sheet()->isVisible());
    QCOMPARE(sheet()->windowModality(), Qt::WindowModal);
}

void TestProviderSheet::pagesAndOK()
{
    begin();
    auto *pages = part<QStackedWidget>("providerSheetTabView");
    QCOMPARE(pages->currentIndex(), 0);
    QVERIFY(part<QWidget>("providerSheetProgress"));

    m_window->showProviderMessage(QStringLiteral("Title"), QStringLiteral("Text"));
    QCOMPARE(pages->currentIndex(), 2);
    QCOMPARE(part<QLabel>("providerSheetErrorText")->text(), QStringLiteral("Title"));
    QCOMPARE(part<QLabel>("providerSheetDetailText")->text(), QStringLiteral("Text"));

    m_window->showProviderChooser({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    QCOMPARE(pages->currentIndex(), 1);
    auto *popup = part<QComboBox>("providerSheetPopup");
    QCOMPARE(popup->count(), 3);
    popup->setCurrentIndex(1);
    part<QPushButton>("providerSheetOKButton")->click();
    QCOMPARE(m_answers, (QList<std::pair<int, int>>{{1, 1}}));
    // The answer is there as soon as the click returns, but the sheet object may need further
    // turns of the event loop to go, so its end is waited for before the late call.
    QTRY_VERIFY(!sheet());
    // Late page changes after the end go nowhere.
    m_window->showProviderChooser({QStringLiteral("late")});
}

// Every text of the page shown is whole inside the sheet, whichever page came before.
void TestProviderSheet::sheetFitsEachPage()
{
    begin();
    // Maps the label's corner into the sheet's coordinates and asks that its whole box lies
    // inside. heightForWidth() is the height the wrapped text needs at the present width, so a
    // label squeezed to fewer lines than its text takes fails too.
    const auto wholeInside = [this](const char *name) {
        auto *label = part<QLabel>(name);
        const QRect inSheet(label->mapTo(sheet(), QPoint()), label->size());
        return label->isVisible() && sheet()->rect().contains(inSheet)
            && label->height() >= label->heightForWidth(label->width());
    };
    QTRY_VERIFY(wholeInside("providerSheetWaitingLabel"));
    m_window->showProviderMessage(QStringLiteral("Only One Team"),
        QStringLiteral(
            "You belong to only one Apple development team, so you do not need to enter a provider "
            "short name. This sentence goes on for a while, so that it takes several lines in the "
            "sheet, and then a few more words for good measure."));
    QTRY_VERIFY(wholeInside("providerSheetErrorText"));
    QVERIFY(wholeInside("providerSheetDetailText"));
    // Taller than two lines of its font, the label has really wrapped; a text that fitted on one
    // line would prove nothing about the sheet growing.
    QVERIFY(part<QLabel>("providerSheetDetailText")->height()
        > 2 * part<QLabel>("providerSheetDetailText")->fontMetrics().height());
    m_window->showProviderChooser({QStringLiteral("a")});
    QTRY_VERIFY(wholeInside("providerSheetChooserLabel"));
}

void TestProviderSheet::cancelAndEscapeAnswerZero()
{
    begin();
    m_window->showProviderChooser({QStringLiteral("a")});
    part<QPushButton>("providerSheetCancelButton")->click();
    // A cancelled sheet answers code 0 and index -1, even though the chooser had an entry to
    // select.
    QCOMPARE(m_answers, (QList<std::pair<int, int>>{{0, -1}}));
    QTRY_VERIFY(!sheet());

    begin();
    // reject() is what QDialog calls for the Escape key. This second sheet on the same window also
    // shows that an ended sheet does not block the next; the first answer stays in the list, hence
    // two.
    sheet()->reject();
    QCOMPARE(m_answers.size(), 2);
    QCOMPARE(m_answers.last(), (std::pair<int, int>{0, -1}));
}

void TestProviderSheet::closingTheWindowAnswersCancel()
{
    begin();
    m_window->close();
    // Compared without waiting: the callback must have run by the time close() returns.
    QCOMPARE(m_answers, (QList<std::pair<int, int>>{{0, -1}}));
}

QTEST_MAIN(TestProviderSheet)
#include "tst_providersheet.moc"
