// The window's help buttons: each shows its help sheet on the window it belongs to.
#include "PanelRecorder.h"
#include "TestJobs.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"
#include "job/DocumentDefaults.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

// Each row makes its own JobWindows and document. Only the settings are shared, and no row writes
// to them.
class tst_jobwindow_help : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void extraEntitlementsHelp_data();
    void extraEntitlementsHelp();
    void everyBoxIsBoundBothWays_data();
    void everyBoxIsBoundBothWays();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Defaults> m_defaults;
};

void tst_jobwindow_help::initTestCase()
{
    // Without a usable temporary folder the settings path below would mean nothing, so the run
    // stops here.
    QVERIFY(m_dir.isValid());
    m_defaults = std::make_unique<Defaults>(m_dir.filePath(QStringLiteral("defaults.plist")));
    DocumentDefaults::registerApplicationSettings(*m_defaults);
}

void tst_jobwindow_help::extraEntitlementsHelp_data()
{
    // clang-format off
    const QString help = QStringLiteral("If you need to code-sign your app with entitlements not shown here, you can click on the Extra entitlements checkbox and select a .plist file containing them. In the case of conflict, those in the file will override other settings made here.");
    // clang-format on
    QTest::addColumn<QString>("extraFile");
    QTest::addColumn<QString>("text");
    // An empty path stands for no file, and the sheet then shows the general text alone. With a
    // file, a last paragraph names its full path in curly quotes.
    QTest::newRow("no file") << QString() << help;
    QTest::newRow("a file chosen") << QStringLiteral("/Users/jane/My Extra.plist")
                                   << help
            + QStringLiteral(
                "\n\nThe active extra entitlements file is \u2018/Users/jane/My Extra.plist\u2019.");
}

void tst_jobwindow_help::extraEntitlementsHelp()
{
    QFETCH(QString, extraFile);
    QFETCH(QString, text);
    JobWindows windows(*m_defaults);
    windows.context().createTaskMasters();
    JobContext *job = TestJobs::asJob(windows.newDocument(JobWindows::separateWindowTag));
    JobWindowWidget *window = windows.windowOf(TestJobs::asDocument(job));
    QVERIFY(window);
    // Set after the window was made, so the text has to be put together when the button is clicked
    // and not when the window is built.
    if (!extraFile.isEmpty())
        job->setExtraEntitlementsURL(QUrl::fromLocalFile(extraFile));
    auto *button = window->findChild<QToolButton *>(QStringLiteral("extraEntitlementsHelpButton"));
    QVERIFY(button);
    QCOMPARE(button->accessibleName(), QStringLiteral("Extra entitlements help"));

    PanelRecorder panels;
    // Queued before the click, since the sheet is answered from this list; 0 is its only button.
    panels.answerButtons({0});
    QTest::mouseClick(button, Qt::LeftButton);
    panels.verifyOnlyMessage(
        PanelRequest::Kind::Sheet, QStringLiteral("Extra Entitlements"), text, {QStringLiteral("OK")});
    // The sheet has to belong to the window whose button was clicked, not merely appear somewhere.
    QCOMPARE(panels.requests.constFirst().window.data(), window);
}

void tst_jobwindow_help::everyBoxIsBoundBothWays_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<Box>("role");
    // The extra-entitlements box is switched by its open panel, not by a click.
    for (const OptionBox &box : OptionBoxes::table) {
        if (box.box != Box::extraEntitlementsButton)
            QTest::newRow(box.role) << box.widgetName() << box.box;
    }
}

void tst_jobwindow_help::everyBoxIsBoundBothWays()
{
    QFETCH(QString, widget);
    QFETCH(Box, role);
    JobWindows windows(*m_defaults);
    windows.context().createTaskMasters();
    JobContext *job = TestJobs::asJob(windows.newDocument(JobWindows::separateWindowTag));
    JobWindowWidget *window = windows.windowOf(TestJobs::asDocument(job));
    QVERIFY(window);
    auto *box = window->findChild<QCheckBox *>(widget);
    QVERIFY(box);
    // Before anything is changed, the window has to show the job's starting value.
    QCOMPARE(box->isChecked(), job->values().box(role));

    // Taken from the current value, so the test works for boxes that start ticked as well as for
    // those that do not.
    const bool flipped = !job->values().box(role);
    job->values().setBox(role, flipped);
    QCOMPARE(box->isChecked(), flipped);
    // A click changes this role and no other.
    QList<WindowRole> changed;
    // Connected only after the change made above, so the list records what the click does and
    // nothing earlier.
    connect(&job->values(), &WindowValues::roleChanged, this,
        [&changed](WindowRole role) { changed.append(role); });
    // A box may be disabled in a new document, and click() does nothing on a disabled button.
    box->setEnabled(true);
    box->click();
    // The click undoes the first change: a box that started off was set on, so it has to be off
    // again here.
    QCOMPARE(job->values().box(role), !flipped);
    // Exactly one entry: a second signal for the same role would fail this just as a change of
    // another role would.
    QVERIFY(changed == QList<WindowRole>{role});
}

QTEST_MAIN(tst_jobwindow_help)
#include "tst_jobwindow_help.moc"
