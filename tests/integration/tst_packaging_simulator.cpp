// The stages that package a submission, against an installed simulator root: the installer
// package stage (kept when accepted, signed otherwise, and its failures), the archive stage that
// checks its own product, the disk image's identifier with its detach, and a working folder
// that could not be filled.
#include "AccessDenial.h"
#include "NotaryJobFixture.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "job/NotaryUpload.h"
#include "job/Operation.h"
#include "job/PackageSigning.h"
#include "job/SettingsKeys.h"
#include "job/UploadArchive.h"
#include "job/WindowValues.h"
#include "job/WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

// Exercises the packaging steps of a submission and judges them by what they leave behind: log
// lines, folder contents, file bytes, tree hashes and script error numbers. Each test starts with
// newJob(), which supplies the job, the command and the folder for samples, and a JSON scenario
// can make a chosen tool fail. Some tests begin an operation and call one stage directly, then
// finish the operation themselves. Others run a whole submission through submitScripted() and read
// the answer from m_command. The declaration here lets a FailureTitle be a column of a data table.
Q_DECLARE_METATYPE(FailureTitle)

namespace {

const QString identity = QStringLiteral("Jane Doe (AB12CD34EF)");

// Hidden and system entries are listed too, so a leftover temporary folder or dot file makes a
// comparison fail. QDir sorts by name, which is why callers can compare with a literal list. A
// missing folder gives an empty list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// A file that cannot be opened gives the same empty result as an empty one, so a caller that uses
// the bytes as an expected value has to check them first, as anAcceptedPackageIsUploadedAsItIs()
// does.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPackagingSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void packageStage();
    void packageStageFailures_data();
    void packageStageFailures();
    void anAcceptedPackageIsUploadedAsItIs();
    void archiveStageChecksItsProduct_data();
    void archiveStageChecksItsProduct();
    void aFailedDetachIsRetriedOnce_data();
    void aFailedDetachIsRetriedOnce();
    void aFolderThatCannotBeFilledStaysWorking();

private:
    bool newJob(const QByteArray &scenario = R"({"judgingDelaySeconds": 0})");
    // A run begun on the item's working copy, made as a submission makes it.
    std::shared_ptr<Operation> beginOnCopyOf(const QString &item);
    // Submits as a script does, dialogs suppressed; waits until the job is idle again.
    void submitScripted(const QString &item);
    // Asks the current job on each call, so a QTRY check that repeats it sees lines that arrive
    // while it waits.
    QString log() const { return m_fixture.job->contentsOfLog(); }
    QString parent() const { return m_fixture.workPath(QStringLiteral("items")); }
    QString volumesFolder() const { return m_fixture.root() + QStringLiteral("/Volumes"); }

    NotaryJobFixture m_fixture;
    std::shared_ptr<FakeScriptCommand> m_command;
};

void TestPackagingSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
}

// Qt Test calls this after each data row, even when a failed check ended the row early.
void TestPackagingSimulator::cleanup()
{
    m_fixture.tearDown();
}

// Returns false when the job or the folder for samples cannot be made, so callers wrap it in
// QVERIFY. It may be called twice in one test: job and command are then both replaced, and what
// the second half needs from the first must be kept by the test.
bool TestPackagingSimulator::newJob(const QByteArray &scenario)
{
    if (!m_fixture.newJob(scenario))
        return false;
    m_fixture.defaults->store.setValue(SettingsKeys::detailedLogToFile, true);
    // The same name goes into both identity lists and into the popup's list, so a test can ask for
    // it whether an app or an installer package is to be signed.
    m_fixture.context->setIdentities({identity});
    m_fixture.context->setInstallerIdentities({identity});
    m_fixture.job->values().setList(ListRole::identitiesPopupItems, {identity});
    // submitScripted() waits until the answer count is 1, so a command that had already answered
    // would end that wait at once.
    m_command = std::make_shared<FakeScriptCommand>();
    return QDir().mkpath(parent());
}

// Returns null when no operation begins or when the working folder or its copy cannot be made.
// Afterwards the job's appletURL() names the copy, and tests take the path from there, never from
// the item they passed in. The caller ends the operation with finishOperation().
std::shared_ptr<Operation> TestPackagingSimulator::beginOnCopyOf(const QString &item)
{
    JobContext &job = *m_fixture.job;
    // The item's URL and name have to be in the job first, because createWorkingFolderAndLog() is
    // handed nothing but the operation.
    job.setOriginalAppletURL(QUrl::fromLocalFile(item));
    job.setOriginalFileName(QFileInfo(item).fileName());
    auto operation = job.beginOperation(OperationKind::Submit, JobContext::submittingStatus, {});
    // An engaged result is a failure, as with checkPkgAndSignWithID(), so true here means the copy
    // is not usable.
    if (operation && WorkingFolder::createWorkingFolderAndLog(*operation))
        return nullptr;
    return operation;
}

// Needs newJob() first, which makes m_command. A check that fails in here returns from this helper
// alone, so tests still check the error number or the log themselves.
void TestPackagingSimulator::submitScripted(const QString &item)
{
    // The command is attached before the submission starts, so that the answer has a receiver
    // however early the run ends.
    m_fixture.job->setCurrentCommand(m_command);
    m_fixture.job->setSuppressDialogs(true);
    TestJobs::scriptedSubmit(*m_fixture.job, QUrl::fromLocalFile(item));
    QTRY_COMPARE_WITH_TIMEOUT(m_command->answers, 1, NotaryJobFixture::runTimeoutMs);
    // The answer and the end of the run are awaited separately: folders and log are compared only
    // once the job is idle.
    QVERIFY(m_fixture.waitUntilIdle());
}

// An unsigned package is signed and replaced in place: one package, under its own name, that the
// system no longer finds unsigned.
void TestPackagingSimulator::packageStage()
{
    QVERIFY(newJob());
    const QString package =
        m_fixture.makeSample(QStringLiteral("pkg"), false, parent(), QStringLiteral("Installer"));
    const QByteArray before = treeHash(package);
    const std::shared_ptr<Operation> operation = beginOnCopyOf(package);
    QVERIFY(operation);
    const QString copy = m_fixture.job->appletURL().toLocalFile();

    QVERIFY(!PackageSigning::checkPkgAndSignWithID(*operation, identity));
    // The line may reach the log after the stage has returned, hence the repeated check.
    QTRY_VERIFY(log().contains(QStringLiteral("Signing installer .pkg...")));
    // A single entry proves two things: the signed file took the copy's name, and no temporary
    // folder stayed beside it.
    QCOMPARE(entries(QFileInfo(copy).path()), QStringList{QFileInfo(copy).fileName()});
    // Signing must change the working copy while the user's package keeps its hash, so the two now
    // differ.
    QVERIFY(fileBytes(copy) != fileBytes(package));
    QCOMPARE(treeHash(package), before);
    m_fixture.job->finishOperation(*operation, std::nullopt);
}

void TestPackagingSimulator::packageStageFailures_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("deniesWriting"); // the working folder takes no temporary folder
    QTest::addColumn<QString>("logText");

    // The log text is put together from the scenario: status 1 and stderr "no identity" become
    // "Error 1 in productsign: no identity".
    QTest::newRow("productsign failing")
        << QByteArray(R"({"toolFailures":[{"tool":"productsign","status":1,"stderr":"no identity"}]})")
        << false << QStringLiteral("Error 1 in productsign: no identity");
    // productsign says it signed but wrote nothing: the signed file cannot replace the copy.
    QTest::newRow("nothing to replace the package with")
        << QByteArray(R"({"toolFailures":[{"tool":"productsign","status":0,"stderr":""}]})") << false
        << QStringLiteral("Error replacing signed .pkg file: No such file or directory");
    // The scenario is empty because the failure comes from the folder's permissions, which the
    // test withdraws around the call.
    QTest::newRow("no temporary folder")
        << QByteArray("{}") << true
        << QStringLiteral("Error creating a temporary folder for the signed .pkg file: Permission denied");
}

void TestPackagingSimulator::packageStageFailures()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, deniesWriting);
    QFETCH(QString, logText);
    QVERIFY(newJob(scenario));
    const QString package =
        m_fixture.makeSample(QStringLiteral("pkg"), false, parent(), QStringLiteral("Installer"));
    const std::shared_ptr<Operation> operation = beginOnCopyOf(package);
    QVERIFY(operation);
    const QString copy = m_fixture.job->appletURL().toLocalFile();
    const QByteArray copied = fileBytes(copy);

    // Declared outside the block so that the result outlives the denial.
    StageFailure failure;
    {
        // The denial lasts for the stage call alone. It ends with this block, before the folder is
        // listed and the operation finished, and rows that need none leave the optional empty.
        std::optional<AccessDenial> denial;
        if (deniesWriting) {
            denial.emplace(QFileInfo(copy).path(), AccessDenial::Denied::Writing);
            // Where the denial cannot take hold, the row stops with that reason instead of running
            // the stage on a writable folder.
            QVERIFY2(denial->isActive(), qPrintable(denial->error()));
        }
        failure = PackageSigning::checkPkgAndSignWithID(*operation, identity);
    }
    QVERIFY(failure);
    // Title and text are the same in all three rows; only the log text tells the causes apart.
    QCOMPARE(failure->title, FailureTitles::errorSigningPkgFile);
    QCOMPARE(failure->text, FailureTitles::seeTheLogText());
    QCOMPARE(failure->logText, logText);
    // The unsigned copy stays, alone, and no temporary folder is left beside it.
    QCOMPARE(entries(QFileInfo(copy).path()), QStringList{QFileInfo(copy).fileName()});
    QCOMPARE(fileBytes(copy), copied);
    m_fixture.job->finishOperation(*operation, std::nullopt);
}

// A package the system accepts (notarized once already) is uploaded as it is, never signed again.
void TestPackagingSimulator::anAcceptedPackageIsUploadedAsItIs()
{
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0.2})"));
    const QString first =
        m_fixture.makeSample(QStringLiteral("pkg"), true, parent(), QStringLiteral("Shipping"));
    submitScripted(first);
    QVERIFY2(!m_command->errorNumber, qPrintable(log()));
    // The bytes are held in memory, so the second submission needs nothing from the first job's
    // folders.
    const QByteArray accepted = fileBytes(parent() + QStringLiteral("/Shipping - Notarized/Shipping.pkg"));
    QVERIFY(!accepted.isEmpty());

    // The notarized package, on its own elsewhere, submitted again.
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0.2})"));
    // A folder of its own makes the second result appear under "again", apart from the first
    // "Shipping - Notarized".
    const QString again = m_fixture.workPath(QStringLiteral("again/Shipping.pkg"));
    QVERIFY(QDir().mkpath(QFileInfo(again).path()));
    QFile copy(again);
    QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(accepted) == accepted.size());
    // Closing writes out what QFile still buffers; without it the submission could read a shorter
    // package.
    copy.close();
    submitScripted(again);
    QVERIFY2(!m_command->errorNumber, qPrintable(log()));
    // Both log checks are needed: the first shows that the package stage ran, so the missing
    // signing line means the package was kept, not that the stage was skipped.
    QVERIFY(log().contains(QStringLiteral("Checking .pkg...")));
    QVERIFY2(!log().contains(QStringLiteral("Signing installer .pkg...")), qPrintable(log()));

    const QString folder = m_fixture.workPath(QStringLiteral("again/Shipping - Notarized"));
    const QString uuid =
        QString::fromUtf8(fileBytes(folder + QLatin1Char('/') + NotaryUpload::requestUUIDFileName)).trimmed();
    // An empty UUID would turn the path below into "uploads//Shipping.pkg" and hide the real cause
    // behind a missing file.
    QVERIFY(!uuid.isEmpty());
    QCOMPARE(
        fileBytes(m_fixture.service->stateFolder() + QStringLiteral("/uploads/%1/Shipping.pkg").arg(uuid)),
        accepted);
}

void TestPackagingSimulator::archiveStageChecksItsProduct_data()
{
    QTest::addColumn<bool>("diskImage");
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<FailureTitle>("title");
    QTest::addColumn<QString>("logLine");

    // The tools end with status 0 and make nothing.
    QTest::newRow("ditto")
        << false << QByteArray(R"({"toolFailures":[{"tool":"ditto","status":0,"stderr":""}]})")
        << FailureTitles::errorMakingArchive
        << QStringLiteral(
               "ditto ended without an error but made no zip archive at '%1/Bare - Working/Bare.zip'.");
    QTest::newRow("hdiutil")
        << true << QByteArray(R"({"toolFailures":[{"tool":"hdiutil","status":0,"stderr":""}]})")
        << FailureTitles::errorMakingDiskImage
        << QStringLiteral(
               "hdiutil ended without an error but made no disk image at '%1/Bare - Working/Bare.dmg'.");
}

// The archive stage fails in its own words, not as the upload's missing file later.
void TestPackagingSimulator::archiveStageChecksItsProduct()
{
    QFETCH(bool, diskImage);
    QFETCH(QByteArray, scenario);
    QFETCH(FailureTitle, title);
    QFETCH(QString, logLine);
    QVERIFY(newJob(scenario));
    const QString app = m_fixture.makeSample(QStringLiteral("app"), false, parent(), QStringLiteral("Bare"));
    const QByteArray before = treeHash(app);
    // This box alone decides between the zip archive and the disk image; both rows submit the same
    // kind of app.
    m_fixture.job->values().setBox(Box::useDiskImage, diskImage);

    submitScripted(app);
    QCOMPARE(m_command->errorNumber, std::optional(title.errorNumber));
    QVERIFY2(log().contains(logLine.arg(parent())), qPrintable(log()));
    QVERIFY(!log().contains(QStringLiteral("-43")));
    QVERIFY(!log().contains(QStringLiteral("Uploading")));
    // The log line names "Bare - Working" but the folder is now "Bare - Failed": it is renamed
    // after the stage has failed.
    QCOMPARE(entries(parent()), (QStringList{QStringLiteral("Bare - Failed"), QStringLiteral("Bare.app")}));
    QCOMPARE(treeHash(app), before);
}

void TestPackagingSimulator::aFailedDetachIsRetriedOnce_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("staysMounted");
    // hdiutil's calls: 1 attaches, 2 and 3 detach (their last argument is the mount point).
    QTest::newRow("busy once") << QByteArray(
        R"({"toolFailures":[{"tool":"hdiutil","pathPattern":"*/Volumes/*","call":2,"status":16,"stderr":"hdiutil: couldn't unmount: Resource busy"}]})")
                               << false;
    QTest::newRow("busy twice") << QByteArray(
        R"({"toolFailures":[{"tool":"hdiutil","pathPattern":"*/Volumes/*","status":16,"stderr":"hdiutil: couldn't unmount: Resource busy"}]})")
                                << true;
}

void TestPackagingSimulator::aFailedDetachIsRetriedOnce()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, staysMounted);
    QVERIFY(newJob(scenario));
    const QString image = m_fixture.makeSample(QStringLiteral("dmg"), true, parent(), QStringLiteral("Disk"));
    // The image itself is set as the job's item, without a working copy.
    m_fixture.job->setAppletURL(QUrl::fromLocalFile(image));
    auto operation = m_fixture.job->beginOperation(OperationKind::Submit, JobContext::submittingStatus, {});
    QVERIFY(operation);

    // The identifier is expected in both rows: a failed detach is logged but does not fail the
    // stage.
    const std::optional<QString> identifier = UploadArchive::primaryBundleID(*operation);
    QVERIFY(identifier && !identifier->isEmpty());
    // The expected line holds the scenario's status 16 and its stderr, closed with a full stop.
    const QString busy = QStringLiteral("Error 16 detaching '%1/Disk' in hdiutil: hdiutil: couldn't unmount: "
                                        "Resource busy.")
                             .arg(volumesFolder());
    QTRY_VERIFY2(log().contains(busy + QStringLiteral(" Trying once more.")), qPrintable(log()));
    QTRY_COMPARE(log().contains(busy + QStringLiteral(" The disk image stays mounted.")), staysMounted);
    // The mount folder is the independent witness: it must be empty exactly when the retry
    // succeeded, whatever the log says.
    QCOMPARE(entries(volumesFolder()).isEmpty(), !staysMounted);
    m_fixture.job->finishOperation(*operation, std::nullopt);
    if (staysMounted) {
        // The failing scenario has to go first, as its pattern would match this detach as well.
        // The volume is then removed so that it does not stay mounted after the test.
        QVERIFY(m_fixture.service->loadScenario("{}"));
        m_fixture.run(QStringLiteral("/usr/bin/hdiutil"),
            {QStringLiteral("detach"), QStringLiteral("-force"), volumesFolder() + QStringLiteral("/Disk")});
        QVERIFY(entries(volumesFolder()).isEmpty());
    }
}

// A copy that cannot be made leaves "NAME - Working" where it is, as Sign Only does: nothing in
// it is a result.
void TestPackagingSimulator::aFolderThatCannotBeFilledStaysWorking()
{
    QVERIFY(newJob());
    const QString app = m_fixture.makeSample(QStringLiteral("app"), false, parent(), QStringLiteral("Piped"));
    // A named pipe inside the bundle is what makes the copy fail, as it is not a regular file.
    QCOMPARE(
        ::mkfifo(QFile::encodeName(app + QStringLiteral("/Contents/Resources/pipe")).constData(), 0600), 0);
    // Hashed after the pipe is added, so the comparison at the end covers the app as it was
    // submitted.
    const QByteArray before = treeHash(app);

    submitScripted(app);
    QCOMPARE(m_command->errorNumber, std::optional(FailureTitles::cannotCopyFile.errorNumber));
    QVERIFY2(log().contains(
                 QStringLiteral("Failed to copy file to working folder '%1/Piped - Working'").arg(parent())),
        qPrintable(log()));
    QCOMPARE(
        entries(parent()), (QStringList{QStringLiteral("Piped - Working"), QStringLiteral("Piped.app")}));
    // The log exists although the copy failed, so the reason can be read beside the unfinished
    // copy.
    QVERIFY(QFileInfo::exists(parent() + QStringLiteral("/Piped - Working/Submission Log.txt")));
    QCOMPARE(treeHash(app), before);
}

QTEST_GUILESS_MAIN(TestPackagingSimulator)
#include "tst_packaging_simulator.moc"
