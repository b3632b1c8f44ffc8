// Staple Only against the simulator: a submitted application in its Submitted folder and the same
// one elsewhere, a disk image and a package, an item Apple never accepted, and Staple Again after
// the item went away. The user's original is never changed.
#include "NotaryJobFixture.h"
#include "TreeHash.h"
#include "job/WindowValues.h"

#include <QFile>

namespace {
// The space in the name runs through all paths built from it. The folder names in the tests are
// this name without ".app" plus a suffix, such as "Sample Disk - Submitted".
const QString appName = QStringLiteral("Sample Disk.app");
const QString questionTitle = QStringLiteral("Incorrect Application?");
} // namespace

// Qt Test runs the private slots as tests, in declared order, and feeds the ones with a "_data"
// partner once per row. The tests follow one pattern: make a job, prepare an item, set the fake
// window's or script command's answers, start the staple through TestJobs, wait for the job to go
// idle, then check sheets, status, log and the files on disk.
class TestStapleOnlySimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void submittedAppIsNotarized();
    void appElsewhereAsksFirst_data();
    void appElsewhereAsksFirst();
    void diskImageAndPackageForAScript_data();
    void diskImageAndPackageForAScript();
    void itemNeverAccepted();
    void stapleAgainAfterTheItemMoved();
    void aLogFileThatCannotBeOpenedCostsOnlyTheLog();

private:
    // A notarized application: PARENT/Sample Disk.app and its accepted copy in PARENT/folderName.
    QString notarizedApp(const QString &folderName);
    QString log() const { return m_fixture.job->contentsOfLog(); }

    // Shared by all tests, so each one begins with newJob() and relies on cleanup() having torn
    // down the one before.
    NotaryJobFixture m_fixture;
};

void TestStapleOnlySimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
}

// Qt Test calls this after every test function and every data row, also when a failed check made
// the test return early, so tests need no teardown of their own.
void TestStapleOnlySimulator::cleanup()
{
    m_fixture.tearDown();
}

// Callers treat an empty result as failure. The parent folder is fixed to "parent" in the work
// folder, which is how the tests find the original again at parent/Sample Disk.app.
QString TestStapleOnlySimulator::notarizedApp(const QString &folderName)
{
    return m_fixture.acceptedAppIn(m_fixture.workPath(QStringLiteral("parent")), folderName);
}

void TestStapleOnlySimulator::submittedAppIsNotarized()
{
    QVERIFY(m_fixture.newJob());
    // Set before the staple starts, because the end of this test reads the "Submission Log.txt"
    // that the run writes.
    m_fixture.defaults->store.setValue(SettingsKeys::detailedLogToFile, true);
    // This folder name lets the job go ahead without the question that appElsewhereAsksFirst
    // expects for the same copy in "Somewhere".
    const QString copy = notarizedApp(QStringLiteral("Sample Disk - Submitted"));
    QVERIFY(!copy.isEmpty());
    const QString parent = m_fixture.workPath(QStringLiteral("parent"));
    // Taken before stapling, since the original is gone from this path afterwards and can then
    // only be compared by its hash.
    const QByteArray originalHash = treeHash(parent + QLatin1Char('/') + appName);
    // The open panel is answered from this value, so it has to be in place before doStapleOnly().
    m_fixture.window->panelAnswer = {QUrl::fromLocalFile(copy)};

    TestJobs::doStapleOnly(*m_fixture.job);
    const JobWindow::OpenPanelOptions &panel = m_fixture.window->panels.first();
    QCOMPARE(panel.message,
        QStringLiteral("Choose an app, disk image, .pkg, .plugin or .fmplugin to try to staple"));
    QCOMPARE(panel.allowedFileTypes,
        (QStringList{QStringLiteral("app"), QStringLiteral("dmg"), QStringLiteral("pkg"),
            QStringLiteral("fmplugin"), QStringLiteral("plugin")}));
    // Compared with no waiting, so the status and last action must already be set when
    // doStapleOnly() returns.
    QCOMPARE(m_fixture.job->statusString(), JobContext::staplingStatus);
    QCOMPARE(m_fixture.job->lastAction(), JobContext::stapleOnlyAction);
    QVERIFY(m_fixture.waitUntilIdle());
    // QTRY_COMPARE keeps the event loop running, which allows the success sheet to arrive slightly
    // after the job turns idle.
    QTRY_COMPARE(m_fixture.window->sheets.size(), 1);
    QCOMPARE(m_fixture.window->sheets.first().title, QStringLiteral("Stapling Successful"));

    const QString notarized = parent + QStringLiteral("/Sample Disk - Notarized");
    // The "Submitted" folder has become "Sample Disk - Notarized", and the original now sits in a
    // folder inside it. An equal hash shows that it was moved there unaltered.
    QCOMPARE(
        treeHash(notarized + QStringLiteral("/Sample Disk - Unmodified Original/") + appName), originalHash);
    QVERIFY(!QFileInfo::exists(parent + QLatin1Char('/') + appName));
    // Stapling an app puts the ticket in Contents/CodeResources, so this file shows that the copy
    // itself was stapled.
    QVERIFY(QFileInfo::exists(notarized + QStringLiteral("/Sample Disk.app/Contents/CodeResources")));
    QCOMPARE(m_fixture.window->title(), appName);
    QVERIFY(log().contains(QStringLiteral("Checking code signature...")));
    QVERIFY(log().contains(QStringLiteral("Stapling succeeded.")));

    QFile logFile(notarized + QStringLiteral("/Submission Log.txt"));
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(logFile.readAll());
    // The match starts at the colon, so whatever precedes it on the line is left open. The header
    // must name the path as chosen, in the "Submitted" folder, although the log is read from the
    // renamed folder.
    QVERIFY(written.contains(QStringLiteral(": \\") + QString(88, QLatin1Char('*'))
        + QStringLiteral("\nBeginning staple only of file at '") + copy + QStringLiteral("'\n")));
    QVERIFY(written.contains(QStringLiteral("Stapling succeeded.")));
    m_fixture.window->answer(0);
    QCOMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
}

void TestStapleOnlySimulator::appElsewhereAsksFirst_data()
{
    // The value is a button index in the question sheet: 0 is "Cancel" and 1 is "Continue", in the
    // order checked in the test.
    QTest::addColumn<int>("answer");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Continue") << 1;
}

void TestStapleOnlySimulator::appElsewhereAsksFirst()
{
    QFETCH(int, answer);
    QVERIFY(m_fixture.newJob());
    const QString copy = notarizedApp(QStringLiteral("Somewhere"));
    QVERIFY(!copy.isEmpty());
    const QByteArray copyHash = treeHash(copy);
    m_fixture.window->panelAnswer = {QUrl::fromLocalFile(copy)};

    TestJobs::doStapleOnly(*m_fixture.job);
    // No wait here: the question must be up before doStapleOnly() returns.
    QCOMPARE(m_fixture.window->sheets.size(), 1);
    QCOMPARE(m_fixture.window->sheets.first().title, questionTitle);
    QVERIFY(m_fixture.window->sheets.first().text.contains(
        QStringLiteral("inside a folder called 'Sample Disk - Submitted'.")));
    QCOMPARE(m_fixture.window->sheets.first().buttons,
        (QStringList{QStringLiteral("Cancel"), QStringLiteral("Continue")}));
    QCOMPARE(m_fixture.window->beeps, 1);
    m_fixture.window->answer(answer);
    // Cancel has to take effect at once, leaving the job idle and the copy byte for byte as it
    // was. The checks below apply to Continue only.
    if (answer == 0) {
        QVERIFY(!m_fixture.job->isBusy());
        QCOMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
        QCOMPARE(treeHash(copy), copyHash);
        return;
    }
    QVERIFY(m_fixture.waitUntilIdle());
    // Two sheets: the question and then the success message.
    QTRY_COMPARE(m_fixture.window->sheets.size(), 2);
    QCOMPARE(m_fixture.window->sheets.last().title, QStringLiteral("Stapling Successful"));
    // Stapled in place; nothing moved or renamed.
    QVERIFY(QFileInfo::exists(copy + QStringLiteral("/Contents/CodeResources")));
    QVERIFY(QFileInfo::exists(m_fixture.workPath(QStringLiteral("parent/")) + appName));
    QVERIFY(!QFileInfo::exists(m_fixture.workPath(QStringLiteral("parent/Sample Disk - Notarized"))));
}

void TestStapleOnlySimulator::diskImageAndPackageForAScript_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("disk image") << "dmg";
    QTest::newRow("package") << "pkg";
}

// Covers the scripted route, where the outcome goes to the script command as the item's URL and no
// sheet may appear.
void TestStapleOnlySimulator::diskImageAndPackageForAScript()
{
    QFETCH(QString, kind);
    QVERIFY(m_fixture.newJob());
    QString item = m_fixture.makeSample(kind, true, m_fixture.workPath(QStringLiteral("items")));
    if (kind == QLatin1String("pkg")) {
        // A package is accepted only when signed with an installer identity.
        const QString signedPackage = m_fixture.workPath(QStringLiteral("items/Signed Installer.pkg"));
        // productsign writes a new file rather than signing in place, so item is switched to that
        // file for the upload, the staple and the validation.
        m_fixture.run(QStringLiteral("/usr/bin/productsign"),
            {QStringLiteral("--sign"), QStringLiteral("Developer ID Installer: Jane Doe (AB12CD34EF)"), item,
                signedPackage});
        item = signedPackage;
    }
    // The upload must be accepted first, because stapling attaches a ticket that exists only after
    // acceptance.
    const QString uuid = m_fixture.upload(item);
    QCOMPARE(m_fixture.verdict(uuid), QStringLiteral("success"));
    // A submission's stale upload path must not become the answer.
    m_fixture.job->setSubmitFilePath(m_fixture.workPath(QStringLiteral("old.zip")));
    // The result below must still be the item itself, even with this box set.
    m_fixture.job->values().setBox(Box::useDiskImage, true);
    auto command = std::make_shared<FakeScriptCommand>();
    m_fixture.job->setCurrentCommand(command);
    m_fixture.job->setSuppressDialogs(true);

    TestJobs::scriptedStapleOnly(*m_fixture.job, QUrl::fromLocalFile(item));
    QTRY_COMPARE_WITH_TIMEOUT(command->answers, 1, NotaryJobFixture::runTimeoutMs);
    QCOMPARE(command->errorNumber, std::nullopt);
    QCOMPARE(command->result, std::optional(QVariant(QUrl::fromLocalFile(item))));
    QVERIFY(m_fixture.window->sheets.isEmpty());
    QVERIFY(m_fixture.waitUntilIdle());
    QTRY_COMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
    // Starting at -1 keeps a run that never reports a status from passing as 0, the code with
    // which stapler confirms a valid ticket.
    int status = -1;
    m_fixture.run(QStringLiteral("/usr/bin/xcrun"),
        {QStringLiteral("stapler"), QStringLiteral("validate"), item}, &status);
    QCOMPARE(status, 0);
}

// Nothing is uploaded here, so the run must fail at the spctl check, before stapler is reached,
// and leave the item unchanged.
void TestStapleOnlySimulator::itemNeverAccepted()
{
    QVERIFY(m_fixture.newJob());
    const QString item =
        m_fixture.makeSample(QStringLiteral("dmg"), false, m_fixture.workPath(QStringLiteral("items")));
    const QByteArray before = treeHash(item);
    auto command = std::make_shared<FakeScriptCommand>();
    m_fixture.job->setCurrentCommand(command);
    m_fixture.job->setSuppressDialogs(true);
    TestJobs::scriptedStapleOnly(*m_fixture.job, QUrl::fromLocalFile(item));
    QTRY_COMPARE_WITH_TIMEOUT(command->answers, 1, NotaryJobFixture::runTimeoutMs);
    QCOMPARE(command->errorNumber, std::optional(1112));
    // spctl exits with 3 when its assessment rejects an item. Only the start of the message is
    // compared, leaving the text after the colon open.
    QVERIFY(command->errorString->startsWith(
        QStringLiteral("Error Verifying Signing: Error 3 in spctl codesign verification: ")));
    QVERIFY(log().contains(QStringLiteral(": rejected")));
    QVERIFY(!log().contains(QStringLiteral("stapler")));
    QCOMPARE(treeHash(item), before);
    QVERIFY(m_fixture.waitUntilIdle());
}

void TestStapleOnlySimulator::stapleAgainAfterTheItemMoved()
{
    QVERIFY(m_fixture.newJob());
    const QString item =
        m_fixture.makeSample(QStringLiteral("dmg"), true, m_fixture.workPath(QStringLiteral("items")));
    QCOMPARE(m_fixture.verdict(m_fixture.upload(item)), QStringLiteral("success"));
    // Sheets are dismissed without a call to answer(), so the first two runs finish by themselves.
    m_fixture.window->answerAtOnce = true;
    TestJobs::scriptedStapleOnly(*m_fixture.job, QUrl::fromLocalFile(item));
    QVERIFY(m_fixture.waitUntilIdle());
    QTRY_COMPARE(m_fixture.job->statusString(), JobContext::readyStatus);

    // Again, while it is there: no question, stapled again.
    TestJobs::doStapleAgain(*m_fixture.job);
    QVERIFY(m_fixture.waitUntilIdle());
    // One success sheet from each run; a question in between would make it three.
    QTRY_COMPARE(m_fixture.window->sheets.size(), 2);
    QCOMPARE(m_fixture.window->sheets.last().title, QStringLiteral("Stapling Successful"));

    QVERIFY(QFile::rename(item, item + QStringLiteral(".moved")));
    // Turned off so that the job can be examined while the "File Not Found" sheet is still up.
    m_fixture.window->answerAtOnce = false;
    TestJobs::doStapleAgain(*m_fixture.job);
    QCOMPARE(m_fixture.window->sheets.last().title, QStringLiteral("File Not Found"));
    QCOMPARE(m_fixture.window->sheets.last().text,
        QStringLiteral("The file:\n\n\u2018%1\u2019\n\nhas been moved or deleted.").arg(item));
    QVERIFY(!m_fixture.job->isBusy());
    // The last action survives while the sheet is showing and is cleared only once it is answered.
    QCOMPARE(m_fixture.job->lastAction(), JobContext::stapleOnlyAction);
    m_fixture.window->answer(0);
    QCOMPARE(m_fixture.job->lastAction(), JobContext::noAction);
    QCOMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
}

// "Submission Log.txt" beside the item is a folder: the staple goes on without the log file, and
// the folder is left as it was.
void TestStapleOnlySimulator::aLogFileThatCannotBeOpenedCostsOnlyTheLog()
{
    QVERIFY(m_fixture.newJob());
    m_fixture.defaults->store.setValue(SettingsKeys::detailedLogToFile, true);
    const QString items = m_fixture.workPath(QStringLiteral("items"));
    const QString item = m_fixture.makeSample(QStringLiteral("dmg"), true, items);
    QCOMPARE(m_fixture.verdict(m_fixture.upload(item)), QStringLiteral("success"));
    const QString logEntry = items + QStringLiteral("/Submission Log.txt");
    // mkpath makes a folder where the log file would go, so it cannot be opened for writing. The
    // "inside" folder makes any removal or replacement show up in the final listing.
    QVERIFY(QDir().mkpath(logEntry + QStringLiteral("/inside")));
    auto command = std::make_shared<FakeScriptCommand>();
    m_fixture.job->setCurrentCommand(command);
    m_fixture.job->setSuppressDialogs(true);

    TestJobs::scriptedStapleOnly(*m_fixture.job, QUrl::fromLocalFile(item));
    QTRY_COMPARE_WITH_TIMEOUT(command->answers, 1, NotaryJobFixture::runTimeoutMs);
    // On failure the message carries the script error and the job's log; value_or() covers a
    // missing error string.
    QVERIFY2(!command->errorNumber, qPrintable(command->errorString.value_or(QString()) + log()));
    QCOMPARE(command->result, std::optional(QVariant(QUrl::fromLocalFile(item))));
    QVERIFY(log().contains(QStringLiteral("Stapling succeeded.")));
    QVERIFY(m_fixture.waitUntilIdle());
    QVERIFY(!m_fixture.job->isLogFileOpen());
    QCOMPARE(NotaryJobFixture::entries(logEntry), QStringList{QStringLiteral("inside")});
    int status = -1;
    m_fixture.run(QStringLiteral("/usr/bin/xcrun"),
        {QStringLiteral("stapler"), QStringLiteral("validate"), item}, &status);
    QCOMPARE(status, 0);
}

// Runs on QCoreApplication, without a GUI, so panels and sheets have to go through the fixture's
// window. The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestStapleOnlySimulator)
#include "tst_stapleonly_simulator.moc"
