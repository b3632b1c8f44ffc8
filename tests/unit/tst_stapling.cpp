// Stapling and the successful ending, with a stand-in stapler under a temporary system root.
#include "JobTestDoubles.h"
#include "TemporarySystemRoot.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "job/Operation.h"
#include "job/Stapling.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

const QString okScript =
    QStringLiteral("echo \"Processing: $3\"\necho 'The staple and validate action worked!'\n");

// Makes the parent folders first, so one call is enough to create a whole bundle such as My
// App.app/Contents/Info.plist. Gives false when the file cannot be opened or takes fewer bytes
// than given. The file is closed on return, before the caller looks at it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Qt Test calls init() and cleanup() around each data row as well as each plain test, so a row
// starts with a fresh system root, parent folder, job and window and sees no folder that an
// earlier row renamed.
class TestStapling : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void finishedSubmission_data();
    void finishedSubmission();
    void failureMessage_data();
    void failureMessage();

    void submittedItemIsNotarizedWithItsOriginalBeside();
    void showFileRevealsTheStapledItem();
    void itemElsewhereIsStapledInPlace();
    void missingOriginalStillNotarizes();
    void earlierOriginalIsNeverDeleted();
    void failureRenamesOnlyASubmittedFolder_data();
    void failureRenamesOnlyASubmittedFolder();
    void quietScriptGetsTheStapledItem_data();
    void quietScriptGetsTheStapledItem();

private:
    // An item "My App.app" submitted from parent: parent/My App.app and its copy in the folder.
    QString makeSubmission(const QString &folderName);
    // Null when the job does not begin the operation, which is why the tests wrap the call in
    // QVERIFY. A non-null result says just that stapling was started; the tests wait for its
    // outcome separately.
    std::shared_ptr<Operation> staple(
        OperationKind kind = OperationKind::Submit, OperationInputs inputs = {});
    // May be called again within a test: init() installs the succeeding script, and the failure
    // test puts its own at the same path before stapling starts.
    bool setStapler(const QString &body)
    {
        return m_root->addTool(QStringLiteral("/usr/bin/xcrun"), body.toUtf8());
    }

    std::unique_ptr<TemporarySystemRoot> m_root;
    std::unique_ptr<QTemporaryDir> m_parent;
    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    std::unique_ptr<JobContext> m_job;
    std::unique_ptr<FakeJobWindow> m_window;
};

void TestStapling::init()
{
    m_root = std::make_unique<TemporarySystemRoot>();
    m_parent = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<TestDefaults>();
    m_context = std::make_unique<TestContext>(m_defaults->store);
    m_job = TestJobs::makeJob(*m_context);
    m_window = std::make_unique<FakeJobWindow>();
    // The job gets a bare pointer while m_window keeps ownership, so the window has to outlive the
    // job.
    TestJobs::setWindow(*m_job, m_window.get());
    QVERIFY(setStapler(okScript));
    // Gatekeeper accepts whatever was stapled.
    QVERIFY(m_root->addTool(QStringLiteral("/usr/sbin/spctl"),
        "#!/bin/sh\nfor last; do :; done\necho \"$last: accepted\" >&2\necho 'source=Notarized Developer ID' "
        ">&2\n"));
}

void TestStapling::cleanup()
{
    // A background task may still be at work on the job and its folders when the last check of a
    // test passes. QTRY runs the event loop while it waits, up to 60 seconds, so work that needs
    // this thread can finish too.
    if (m_job)
        QTRY_COMPARE_WITH_TIMEOUT(m_job->runningBackgroundTasks(), 0, 60000);
    // The job goes first because it holds the bare window pointer; the context, defaults and
    // folders it was built on follow. Member destructors alone would run in reverse order of
    // declaration and destroy the window before the job.
    m_job.reset();
    m_window.reset();
    m_context.reset();
    m_defaults.reset();
    m_parent.reset();
    m_root.reset();
}

// The two Info.plist files differ ("original" and "signed"), so a tree hash can tell the untouched
// item from the submitted copy. Returns the path of the copy, or an empty string if a write
// failed, in which case the job is left as it was.
QString TestStapling::makeSubmission(const QString &folderName)
{
    const QString parent = m_parent->path();
    const QString original = parent + QStringLiteral("/My App.app");
    const QString copy = parent + QLatin1Char('/') + folderName + QStringLiteral("/My App.app");
    if (!writeFile(original + QStringLiteral("/Contents/Info.plist"), "original")
        || !writeFile(copy + QStringLiteral("/Contents/Info.plist"), "signed"))
        return {};
    m_job->setOriginalAppletURL(QUrl::fromLocalFile(original));
    m_job->setOriginalFileName(QStringLiteral("My App.app"));
    m_job->setAppletURL(QUrl::fromLocalFile(copy));
    return copy;
}

std::shared_ptr<Operation> TestStapling::staple(OperationKind kind, OperationInputs inputs)
{
    auto operation = m_job->beginOperation(kind, JobContext::staplingStatus, std::move(inputs));
    // The lambda holds the shared pointer by value, so the operation lives until
    // runStaplerAndFinish has returned, even though the tests drop the returned pointer at once.
    if (operation)
        operation->runInBackground([operation] { Stapling::runStaplerAndFinish(operation); });
    return operation;
}

// An item counts when its folder is named after the original file name without its last extension,
// plus " - Submitted", in matching case. For archive.tar.gz that is "archive.tar - Submitted".
// Nothing is created under /p, so the answer has to come from the text of the path.
void TestStapling::finishedSubmission_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("originalName");
    QTest::addColumn<bool>("finished");

    QTest::newRow("its Submitted folder") << "/p/My App - Submitted/My App.app"
                                          << "My App.app" << true;
    QTest::newRow("only the last extension goes") << "/p/archive.tar - Submitted/archive.tar.gz"
                                                  << "archive.tar.gz" << true;
    QTest::newRow("another item's folder") << "/p/Other - Submitted/My App.app"
                                           << "My App.app" << false;
    QTest::newRow("a Notarized folder") << "/p/My App - Notarized/My App.app"
                                        << "My App.app" << false;
    QTest::newRow("anywhere else") << "/p/Desktop/My App.app"
                                   << "My App.app" << false;
    QTest::newRow("case matters") << "/p/My App - submitted/My App.app"
                                  << "My App.app" << false;
}

void TestStapling::finishedSubmission()
{
    QFETCH(QString, item);
    QFETCH(QString, originalName);
    QFETCH(bool, finished);
    QCOMPARE(Stapling::isFinishedSubmission(item, originalName), finished);
}

// Standard error follows a colon; without it the sentence ends in a full stop. Standard output
// then starts a new line. So status 65 with "bad" and "Processing: x" gives "Error 65 running
// stapler: bad" and, on the next line, "Processing: x".
void TestStapling::failureMessage_data()
{
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QString>("message");

    QTest::newRow("error text") << qint64(65) << QByteArray() << QByteArray("failed! Error 65.")
                                << "Error 65 running stapler: failed! Error 65.";
    QTest::newRow("status alone") << qint64(73) << QByteArray() << QByteArray()
                                  << "Error 73 running stapler.";
    QTest::newRow("both streams") << qint64(65) << QByteArray("Processing: x") << QByteArray("bad")
                                  << "Error 65 running stapler: bad\nProcessing: x";
    QTest::newRow("output only") << qint64(1) << QByteArray("Processing: x") << QByteArray()
                                 << "Error 1 running stapler.\nProcessing: x";
}

void TestStapling::failureMessage()
{
    QFETCH(qint64, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QString, message);
    QCOMPARE(Stapling::staplerFailureMessage(toolResponse(status, out, err)), message);
}

void TestStapling::submittedItemIsNotarizedWithItsOriginalBeside()
{
    QVERIFY(!makeSubmission(QStringLiteral("My App - Submitted")).isEmpty());
    const QString parent = m_parent->path();
    // Taken before stapling, because a successful run moves the original; the hash then proves
    // that the moved item has the same contents.
    const QByteArray originalHash = treeHash(parent + QStringLiteral("/My App.app"));
    // No zip is written here. The path is set to check that it follows the rename of its folder
    // from "My App - Submitted" to "My App - Notarized".
    m_job->setSubmitFilePath(parent + QStringLiteral("/My App - Submitted/My App.zip"));
    QVERIFY(staple());

    QTRY_COMPARE(m_window->sheets.size(), 1);
    QCOMPARE(m_window->sheets.first().title, QStringLiteral("Stapling Successful"));
    QCOMPARE(m_window->sheets.first().text,
        QStringLiteral("The file 'My App.app' is now ready for distribution."));
    QCOMPARE(
        m_window->sheets.first().buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Show File")}));
    // The sheet is still unanswered at this point: the status says the job is interacting, yet it
    // no longer counts as busy.
    QCOMPARE(m_job->statusString(), JobContext::interactingStatus);
    QVERIFY(!m_job->isBusy());

    const QString notarized = parent + QStringLiteral("/My App - Notarized");
    QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/My App - Submitted")));
    QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/My App.app")));
    const QString kept = notarized + QStringLiteral("/My App - Unmodified Original/My App.app");
    QCOMPARE(treeHash(kept), originalHash);
    // The original's URL keeps naming the old place although the item has moved into the
    // "Unmodified Original" folder. The applet URL and the submit path do follow the rename.
    QCOMPARE(m_job->originalAppletURL().toLocalFile(), parent + QStringLiteral("/My App.app"));
    QCOMPARE(m_job->appletURL().toLocalFile(), notarized + QStringLiteral("/My App.app"));
    QCOMPARE(m_job->submitFilePath(), notarized + QStringLiteral("/My App.zip"));
    QVERIFY(m_job->contentsOfLog().contains(QStringLiteral("Stapling succeeded.")));

    // The number is the position in the sheet's button list: 0 is "OK" and 1 is "Show File".
    m_window->answer(0);
    QCOMPARE(m_job->statusString(), JobContext::readyStatus);
    QVERIFY(m_window->revealed.isEmpty());
}

void TestStapling::showFileRevealsTheStapledItem()
{
    QVERIFY(!makeSubmission(QStringLiteral("My App - Submitted")).isEmpty());
    QVERIFY(staple());
    QTRY_VERIFY(m_window->hasPendingSheet());
    m_window->answer(1);
    QCOMPARE(
        m_window->revealed, QStringList{m_parent->path() + QStringLiteral("/My App - Notarized/My App.app")});
    QCOMPARE(m_job->statusString(), JobContext::readyStatus);
}

// "Somewhere" is not the folder name that marks a submission of My App.app, so success must
// neither rename it nor move the original.
void TestStapling::itemElsewhereIsStapledInPlace()
{
    const QString item = makeSubmission(QStringLiteral("Somewhere"));
    QVERIFY(staple(OperationKind::StapleOnly));
    QTRY_COMPARE(m_window->sheets.size(), 1);
    QCOMPARE(m_job->appletURL().toLocalFile(), item);
    QVERIFY(QFileInfo::exists(item));
    QVERIFY(QFileInfo::exists(m_parent->path() + QStringLiteral("/My App.app")));
    // Comparing the whole listing, which QDir sorts by name, also catches a folder that should not
    // have been added.
    QCOMPARE(QDir(m_parent->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList{QStringLiteral("My App.app"), QStringLiteral("Somewhere")}));
}

void TestStapling::missingOriginalStillNotarizes()
{
    QVERIFY(!makeSubmission(QStringLiteral("My App - Submitted")).isEmpty());
    // Removed after the setup, so the job still holds a URL to an item that is gone. The folder is
    // renamed all the same, and no empty "Unmodified Original" folder may appear in it.
    QVERIFY(QDir(m_parent->path() + QStringLiteral("/My App.app")).removeRecursively());
    QVERIFY(staple());
    QTRY_COMPARE(m_window->sheets.size(), 1);
    const QString notarized = m_parent->path() + QStringLiteral("/My App - Notarized");
    QCOMPARE(QDir(notarized).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("My App.app")});
}

void TestStapling::earlierOriginalIsNeverDeleted()
{
    QVERIFY(!makeSubmission(QStringLiteral("My App - Submitted")).isEmpty());
    // An original kept by an earlier run blocks the move; it must survive the failed move.
    const QString earlier =
        m_parent->path() + QStringLiteral("/My App - Submitted/My App - Unmodified Original/My App.app/old");
    QVERIFY(writeFile(earlier, "earlier"));
    QVERIFY(staple());
    QTRY_COMPARE(m_window->sheets.size(), 1);
    // The earlier original travels inside the renamed folder, while the one that could not be
    // moved stays beside it in the parent folder.
    const QString notarized = m_parent->path() + QStringLiteral("/My App - Notarized");
    QVERIFY(QFileInfo::exists(notarized + QStringLiteral("/My App - Unmodified Original/My App.app/old")));
    QVERIFY(QFileInfo::exists(m_parent->path() + QStringLiteral("/My App.app/Contents/Info.plist")));
}

void TestStapling::failureRenamesOnlyASubmittedFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("after");
    QTest::newRow("submitted") << "My App - Submitted"
                               << "My App - Failed";
    QTest::newRow("elsewhere") << "Elsewhere"
                               << "Elsewhere";
}

void TestStapling::failureRenamesOnlyASubmittedFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, after);
    QVERIFY(!makeSubmission(folder).isEmpty());
    QVERIFY(setStapler(QStringLiteral(
        "echo 'Processing: x'\necho 'The staple and validate action failed! Error 65.' >&2\nexit 65\n")));
    auto command = std::make_shared<FakeScriptCommand>();
    m_job->setCurrentCommand(command);
    QVERIFY(staple());
    // The answer to the script command is the signal to go on. The sheet is checked next without
    // waiting, so it has to be shown by the time the command is answered.
    QTRY_COMPARE(command->answers, 1);
    QCOMPARE(command->errorNumber, std::optional(1200));
    QCOMPARE(m_window->sheets.size(), 1);
    QCOMPARE(m_window->sheets.first().title, QStringLiteral("Stapling Failed"));
    // The blank line comes from two line breaks: the one echo put at the end of standard error,
    // and the one that separates it from standard output.
    QVERIFY(m_job->contentsOfLog().contains(QStringLiteral(
        "Error 65 running stapler: The staple and validate action failed! Error 65.\n\nProcessing: x")));
    QVERIFY(QFileInfo::exists(m_parent->path() + QLatin1Char('/') + after + QStringLiteral("/My App.app")));
    QVERIFY(QFileInfo::exists(m_parent->path() + QStringLiteral("/My App.app")));
}

// With a disk image, a submission answers with the submit path, moved along with its folder. A
// staple-only run answers with the item itself, even if the inputs ask for a disk image and a
// submit path is left over from before.
void TestStapling::quietScriptGetsTheStapledItem_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("useDiskImage");
    QTest::addColumn<QString>("result");
    QTest::newRow("submission") << int(OperationKind::Submit) << false << "My App - Notarized/My App.app";
    QTest::newRow("submission of a disk image")
        << int(OperationKind::Submit) << true << "My App - Notarized/My App.dmg";
    QTest::newRow("staple only, stale upload path")
        << int(OperationKind::StapleOnly) << true << "My App - Notarized/My App.app";
}

void TestStapling::quietScriptGetsTheStapledItem()
{
    QFETCH(int, kind);
    QFETCH(bool, useDiskImage);
    QFETCH(QString, result);
    QVERIFY(!makeSubmission(QStringLiteral("My App - Submitted")).isEmpty());
    m_job->setSubmitFilePath(m_parent->path() + QStringLiteral("/My App - Submitted/My App.dmg"));
    auto command = std::make_shared<FakeScriptCommand>();
    m_job->setCurrentCommand(command);
    m_job->setSuppressDialogs(true);
    OperationInputs inputs;
    inputs.useDiskImage = useDiskImage;
    QVERIFY(staple(OperationKind(kind), inputs));
    QTRY_COMPARE(command->answers, 1);
    QCOMPARE(command->errorNumber, std::nullopt);
    QCOMPARE(command->result,
        std::optional(QVariant(QUrl::fromLocalFile(m_parent->path() + QLatin1Char('/') + result))));
    QVERIFY(m_window->sheets.isEmpty());
    // The command may be answered before the job has settled, so the ready status is waited for.
    // The dialog setting lasts for one operation and has to be off again afterwards.
    QTRY_COMPARE(m_job->statusString(), JobContext::readyStatus);
    QVERIFY(!m_job->isBusy());
    QVERIFY(!m_job->suppressDialogs());
}

QTEST_GUILESS_MAIN(TestStapling)
#include "tst_stapling.moc"
