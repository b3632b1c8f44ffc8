/*
 * Checks how the values of one document become the defaults of new ones, and how they are cleared
 * again. Each test queues an answer in a PanelRecorder, starts the Set or Reset command and waits
 * for the status to return to "ready" or for the keys to be written. What was stored is then read
 * from a Defaults object on a file in a temporary folder. init() empties that store and makes new
 * JobWindows, so a count of keys shows just what the test itself wrote.
 */
#include "PanelRecorder.h"
#include "TestJobs.h"
#include "gui/DocumentDefaultsSheets.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"
#include "job/DocumentDefaults.h"
#include "job/SettingsKeys.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

class tst_documentdefaults_gui : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void setAsksFirst_data();
    void setAsksFirst();
    void typedValuesAreSaved();
    void resetAsksFirst_data();
    void resetAsksFirst();

private:
    // Declared first and so destroyed last, after the Defaults object whose file lies in it.
    QTemporaryDir m_dir;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<JobWindows> m_windows;
};

void tst_documentdefaults_gui::initTestCase()
{
    m_defaults = std::make_unique<Defaults>(m_dir.filePath(QStringLiteral("defaults.plist")));
    // Done once for all tests: registered values are a fallback and not stored keys, so the
    // clearing in init() leaves them in force.
    DocumentDefaults::registerApplicationSettings(*m_defaults);
}

void tst_documentdefaults_gui::init()
{
    // Removes stored keys only. Without this, the 22 keys of a test that answered "Set" would
    // break the count of 0 expected for "Cancel".
    for (const QString &key : m_defaults->keys())
        m_defaults->remove(key);
    m_windows = std::make_unique<JobWindows>(*m_defaults);
}

void tst_documentdefaults_gui::cleanup()
{
    // The windows go first, then whatever they left to deleteLater(), so that nothing reaches into
    // the next test.
    m_windows.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_documentdefaults_gui::setAsksFirst_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("keysWritten");
    // The button column is an index into the panel's buttons: 0 is "Set", 1 is "Cancel". Set
    // writes the complete group of 22 keys, not just the changed ones.
    QTest::newRow("Set") << 0 << 22;
    QTest::newRow("Cancel") << 1 << 0;
}

void tst_documentdefaults_gui::setAsksFirst()
{
    QFETCH(int, button);
    QFETCH(int, keysWritten);
    PanelRecorder panels;
    // The answer has to be queued before the command, which brings the sheet up at once.
    panels.answerButtons({button});
    JobContext *job = TestJobs::asJob(m_windows->newDocument(JobWindows::separateWindowTag));
    job->values().setBox(Box::calendarsCheckbox, true);

    m_windows->windowOf(TestJobs::asDocument(job))->perform(MenuAction::SetDocumentDefaults);
    panels.verifyOnlyMessage(PanelRequest::Kind::Sheet, "Set New Document Defaults",
        "Click Set if you want the values, settings and entitlements in this document saved and "
        "used in newly created documents. This includes any entered Apple ID, app-specific "
        "password, and provider short name.",
        {"Set", "Cancel"});
    // The answer has not taken effect yet: it is delivered by the event loop, which first runs in
    // the wait below.
    QCOMPARE(job->statusString(), "interacting");

    QTRY_COMPARE(job->statusString(), "ready");
    QCOMPARE(m_defaults->keys().size(), keysWritten);
    // After "Cancel" the key must be missing altogether, not stored as false.
    QCOMPARE(m_defaults->contains(SettingsKeys::allowCalendars), keysWritten > 0);
}

void tst_documentdefaults_gui::typedValuesAreSaved()
{
    PanelRecorder panels;
    panels.answerButtons({0});
    JobContext *job = TestJobs::asJob(m_windows->newDocument(JobWindows::separateWindowTag));
    JobWindowWidget *window = m_windows->windowOf(TestJobs::asDocument(job));
    // What the user types reaches the job and from there the defaults.
    QTest::keyClicks(
        window->findChild<QLineEdit *>(QStringLiteral("appleIDField")), QStringLiteral("dev@example.com"));
    job->values().setBox(Box::eventsCheckbox, false);
    window->perform(MenuAction::SetDocumentDefaults);
    // All 22 keys present means the answer was handled, so the values can be read without further
    // waiting.
    QTRY_COMPARE(m_defaults->keys().size(), 22);
    QCOMPARE(m_defaults->stringValue(SettingsKeys::appleIDValue), "dev@example.com");
    QVERIFY(m_defaults->contains(SettingsKeys::providerNameValue)); // an empty field stores empty text
    // This comparison alone would not prove storage, since a missing key may also read as empty;
    // the contains() check before it does.
    QCOMPARE(m_defaults->stringValue(SettingsKeys::providerNameValue), QString());
    QCOMPARE(m_defaults->boolValue(SettingsKeys::allowAppleEvents), false);

    // A new window takes them over.
    JobContext *next = TestJobs::asJob(m_windows->newDocument(JobWindows::separateWindowTag));
    QCOMPARE(next->values().text(TextRole::appleIDField), "dev@example.com");
    QCOMPARE(m_windows->windowOf(TestJobs::asDocument(next))
                 ->findChild<QLineEdit *>(QStringLiteral("appleIDField"))
                 ->text(),
        "dev@example.com");
    // The box was switched off in the first document, so finding it off here shows that boxes are
    // carried over as well as text.
    QVERIFY(!next->values().box(Box::eventsCheckbox));
}

void tst_documentdefaults_gui::resetAsksFirst_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("removed");
    QTest::newRow("Reset") << 0 << true;
    QTest::newRow("Cancel") << 1 << false;
}

void tst_documentdefaults_gui::resetAsksFirst()
{
    QFETCH(int, button);
    QFETCH(bool, removed);
    // Something has to be stored first, or an empty store after "Reset" would prove nothing.
    DocumentDefaultValues saved;
    saved.text(TextRole::appleIDField) = QStringLiteral("dev@example.com");
    saved.box(Box::disableLibCheckbox) = false;
    QVERIFY(DocumentDefaults::write(*m_defaults, saved));
    PanelRecorder panels;
    panels.answerButtons({button});
    QStringList statuses;

    // Called without a window, so the question comes as an alert and the status goes to the
    // callback instead of a job.
    DocumentDefaultsSheets::doResetDocumentDefaults(
        *m_defaults, [&statuses](const QString &status) { statuses.append(status); });
    panels.verifyOnlyMessage(PanelRequest::Kind::Alert, "Reset Document Defaults",
        "Click Reset if you want the values, settings and entitlements used for newly created "
        "documents reset to their factory values. The Apple ID, app-specific password, and "
        "provider short name will be set to empty values.",
        {"Reset", "Cancel"});
    // Waits for both entries, as "ready" is added only after the answer was handled.
    QTRY_COMPARE(statuses, QStringList({"interacting", "ready"}));
    QCOMPARE(m_defaults->keys().isEmpty(), removed);
    // Registered settings fall back to their registered value.
    QCOMPARE(m_defaults->boolValue(SettingsKeys::allowFrameworks), removed);
}

QTEST_MAIN(tst_documentdefaults_gui)
#include "tst_documentdefaults_gui.moc"
