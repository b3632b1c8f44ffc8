/*
 * Follows the working folder that a job makes next to the item it signs: its name, the copy and
 * log inside it, its renaming at the end, the claim that keeps a second job away, and the items it
 * is refused for. A test builds a small application with makeApp(), which also points the job at
 * it, then starts an operation with begin() and hands that to the WorkingFolder functions. What
 * happened is read from the disk, from the locations the job holds and from its log. Tree hashes
 * taken beforehand show that the copy matches and that the original was left as it was.
 */
#include "JobTestDoubles.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "job/Operation.h"
#include "job/WorkingFolder.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>

// A stage that should succeed; a failure shows its log line.
#define VERIFY_DONE(stage)                                                                                   \
    do {                                                                                                     \
        const StageFailure failure_ = (stage);                                                               \
        QVERIFY2(!failure_, failure_ ? qPrintable(failure_->logText) : "");                                  \
    } while (false)

namespace {

// Makes the folders above the file as needed and replaces an existing file. True only if the whole
// content was taken.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Sets access and modification time, in that order, to whole seconds. With no fraction the tests
// can compare times for equality. A link is followed to its target.
bool setModificationTime(const QString &path, const QDateTime &time)
{
    const struct timespec times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Works on a link itself and not on its target, and creates or replaces the attribute. It returns
// false where the file system does not take it, which copyAcrossFileSystems() allows for.
bool setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    return ::lsetxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0)
        == 0;
}

// The text of the job's status view. It may arrive there after the call that logged it, so the
// tests wait for it with QTRY_VERIFY.
QString logText(const JobContext &job)
{
    return TestJobs::statusTextView(job)->toPlainText();
}

} // namespace

class TestWorkingFolder : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void names_data();
    void names();
    void createsTheFolderTheCopyAndTheLog();
    void replacesAnOldFolderWithoutFollowingItsLinks();
    void copyKeepsLinksModesAndTimes_data();
    void copyKeepsLinksModesAndTimes();
    void copyAcrossFileSystems();
    void copyFailureKeepsTheFolderAndLogs_data();
    void copyFailureKeepsTheFolderAndLogs();
    void creationFailure();
    void renameFollowsAndTrashesAnOlderFolder();
    void renameFallsBackToOldWhenTheTrashFails();
    void failedRenameKeepsTheLocations();
    void secondJobOnTheSameItemIsRefused();
    void refusedPlaces_data();
    void refusedPlaces();

private:
    std::shared_ptr<Operation> begin(bool loggingToFile);
    QString makeApp(const QString &name);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    std::unique_ptr<JobContext> m_job;
};

// The order matters: the context is given the store of the defaults, and the job is made with the
// context.
void TestWorkingFolder::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<TestDefaults>();
    m_context = std::make_unique<TestContext>(m_defaults->store);
    m_job = TestJobs::makeJob(*m_context);
}

// The reverse of init(), so that nothing is destroyed while something made with it is still there.
// The temporary folder goes last.
void TestWorkingFolder::cleanup()
{
    m_job.reset();
    m_context.reset();
    m_defaults.reset();
    m_dir.reset();
}

// Takes the item the job has at this time, so makeApp() or the setters come first. The tests keep
// the returned pointer for as long as they work with the operation. With loggingToFile the working
// folder also gets "Submission Log.txt"; without it, it holds the copy alone.
std::shared_ptr<Operation> TestWorkingFolder::begin(bool loggingToFile)
{
    OperationInputs inputs;
    inputs.loggingToFile = loggingToFile;
    return m_job->beginOperation(OperationKind::SignOnly, JobContext::submittingStatus, inputs);
}

// Besides writing the two files this sets the item and the file name of the job, so a later call
// points the job at another item.
QString TestWorkingFolder::makeApp(const QString &name)
{
    const QString app = m_dir->filePath(name);
    writeFile(app + QStringLiteral("/Contents/MacOS/Tool"), "binary");
    writeFile(app + QStringLiteral("/Contents/Info.plist"), "<plist/>");
    m_job->setOriginalAppletURL(QUrl::fromLocalFile(app));
    m_job->setOriginalFileName(name);
    return app;
}

void TestWorkingFolder::names_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("folder");
    QTest::newRow("application") << QStringLiteral("My App.app") << QStringLiteral("My App - Working");
    // Only what follows the last dot is dropped, so ".tar" stays part of the folder's name.
    QTest::newRow("only the last extension")
        << QStringLiteral("archive.tar.gz") << QStringLiteral("archive.tar - Working");
    QTest::newRow("no extension") << QStringLiteral("Tools") << QStringLiteral("Tools - Working");
    // A dot at the very start does not begin an extension; otherwise the name would be empty and
    // the folder would be called just " - Working".
    QTest::newRow("leading dot kept") << QStringLiteral(".app") << QStringLiteral(".app - Working");
}

void TestWorkingFolder::names()
{
    QFETCH(QString, fileName);
    QFETCH(QString, folder);
    QCOMPARE(WorkingFolder::workingFolderFor(QStringLiteral("/Users/jane/Desktop/") + fileName),
        QStringLiteral("/Users/jane/Desktop/") + folder);
}

void TestWorkingFolder::createsTheFolderTheCopyAndTheLog()
{
    const QString app = makeApp(QStringLiteral("My App.app"));
    const QByteArray before = treeHash(app);
    auto op = begin(true);
    VERIFY_DONE(WorkingFolder::createWorkingFolderAndLog(*op));

    const QString folder = m_dir->filePath(QStringLiteral("My App - Working"));
    QCOMPARE(m_job->appletURL().toLocalFile(), folder + QStringLiteral("/My App.app"));
    QCOMPARE(treeHash(folder + QStringLiteral("/My App.app")), before);
    QCOMPARE(treeHash(app), before);
    // Closing the file first makes sure that all of the log is on the disk before it is read.
    m_job->closeLogFile();
    QFile log(folder + QStringLiteral("/Submission Log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    const QByteArray rule(88, '*');
    // Only the end is compared, since other text comes before the colon. The next two lines carry
    // no such prefix and are compared whole. value() gives an empty line where the log is too
    // short, so the check fails cleanly instead of reading past the list.
    QVERIFY2(lines.value(0).endsWith(": " + rule), lines.value(0).constData());
    QCOMPARE(lines.value(1), "Beginning processing of app at '" + folder.toUtf8() + "/My App.app'");
    QCOMPARE(lines.value(2), rule);
    QTRY_VERIFY(logText(*m_job).contains(QStringLiteral("Creating working copy...")));
}

void TestWorkingFolder::replacesAnOldFolderWithoutFollowingItsLinks()
{
    makeApp(QStringLiteral("My App.app"));
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    // This file is reached through the link in the old folder. A removal that followed links would
    // delete it.
    QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "keep"));
    const QString folder = m_dir->filePath(QStringLiteral("My App - Working"));
    QVERIFY(writeFile(folder + QStringLiteral("/stale.txt"), "old"));
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/link")));

    auto op = begin(false);
    VERIFY_DONE(WorkingFolder::createWorkingFolderAndLog(*op));
    // The complete listing, hidden entries included, shows that the old file and the link are
    // gone. No log is in the list because the operation was begun without one.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{QStringLiteral("My App.app")});
    QVERIFY(QFile::exists(outside + QStringLiteral("/keep.txt")));
}

// Each row gives the number of resource files and the number of folders they are dealt out to: 700
// over 7 makes 100 in each, 400 over 1 puts them all in group-0.
void TestWorkingFolder::copyKeepsLinksModesAndTimes_data()
{
    QTest::addColumn<int>("resources");
    QTest::addColumn<int>("folders");
    QTest::newRow("small") << 0 << 1;
    // Enough files for the copy to spread over threads, folder by folder.
    QTest::newRow("large") << 700 << 7;
    // One folder whose files are cut into pieces for several threads.
    QTest::newRow("one large folder") << 400 << 1;
}

void TestWorkingFolder::copyKeepsLinksModesAndTimes()
{
    QFETCH(int, resources);
    QFETCH(int, folders);
    const QString app = makeApp(QStringLiteral("Linked.app"));
    QStringList resourceFiles;
    for (int i = 0; i < resources; ++i) {
        // The remainder picks the folder: with 7 folders file 10 goes to group-3.
        const QString path =
            app + QStringLiteral("/Contents/Resources/group-%1/file-%2").arg(i % folders).arg(i);
        QVERIFY(writeFile(path, QByteArray::number(i)));
        // A signature, as the simulator keeps it; the tree hash compares attributes.
        if (i % 97 == 0)
            QVERIFY(setAttribute(path, "user.com.apple.cs.CodeSignature", QByteArray::number(i)));
        // Done after the attribute is set, because a user attribute can only be written to a file
        // that is writable. File 0 gets both.
        if (i % 3 == 0)
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Each file has a second of its own, so a time that was lost or given to the wrong file
        // shows up below.
        QVERIFY(setModificationTime(path, QDateTime::fromSecsSinceEpoch(1'000'000'000 + i)));
        // The part after the application's path, with its leading slash, so that it can be put
        // behind the path of the copy as well.
        resourceFiles.append(path.mid(app.size()));
    }
    if (resources > 0) {
        // A read-only folder gets its mode only once its files are in.
        const QString group = app + QStringLiteral("/Contents/Resources/group-0");
        // Only now that all files are in it: nothing could be created in the folder afterwards.
        // Its time is set after that too, since each new file would have changed it.
        QVERIFY(QFile::setPermissions(group, QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(setModificationTime(group, QDateTime::fromSecsSinceEpoch(1'200'000'000)));
    }
    const QString tool = app + QStringLiteral("/Contents/MacOS/Tool");
    QVERIFY(setAttribute(tool, "user.com.apple.cs.CodeSignature", QByteArray(3000, 's')));
    // Folders carry attributes as well, and the copy has to bring them along.
    QVERIFY(setAttribute(app + QStringLiteral("/Contents"), "user.com.apple.FinderInfo", "folder"));
    QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup));
    QVERIFY(QFile::link(QStringLiteral("MacOS/Tool"), app + QStringLiteral("/Contents/Current")));
    // A link to nothing must be copied as a link; following it would make the copy fail.
    QVERIFY(QFile::link(QStringLiteral("/nowhere/at/all"), app + QStringLiteral("/Contents/Dangling")));
    const QDateTime then = QDateTime::fromSecsSinceEpoch(1'000'000'000);
    QVERIFY(setModificationTime(tool, then));
    QVERIFY(setModificationTime(app, then));
    // Taken after the last change to the tree, as the value that the copy has to match.
    const QByteArray before = treeHash(app);

    // The item itself given as a link is copied as what it names: signing must not reach it.
    const QString linkToApp = m_dir->filePath(QStringLiteral("Alias.app"));
    QVERIFY(QFile::link(app, linkToApp));
    // Replaces the item that makeApp() had set, so the copy is made through the link and named
    // after it.
    m_job->setOriginalAppletURL(QUrl::fromLocalFile(linkToApp));
    m_job->setOriginalFileName(QStringLiteral("Alias.app"));
    auto op = begin(false);
    VERIFY_DONE(WorkingFolder::createWorkingFolderAndLog(*op));

    const QString copy = m_job->appletURL().toLocalFile();
    QVERIFY(!QFileInfo(copy).isSymLink());
    QCOMPARE(treeHash(copy), before);
    // symLinkTarget() gives an absolute path. That it lies in the copy shows that the relative
    // link was kept as it was written and does not lead back to the original.
    QCOMPARE(QFileInfo(copy + QStringLiteral("/Contents/Current")).symLinkTarget(),
        copy + QStringLiteral("/Contents/MacOS/Tool"));
    QCOMPARE(QFileInfo(copy + QStringLiteral("/Contents/MacOS/Tool")).lastModified(), then);
    QCOMPARE(QFileInfo(copy).lastModified(), then);
    for (const QString &file : resourceFiles)
        QCOMPARE(QFileInfo(copy + file).lastModified(), QFileInfo(app + file).lastModified());
    if (resources > 0)
        QCOMPARE(QFileInfo(copy + QStringLiteral("/Contents/Resources/group-0")).lastModified(),
            QDateTime::fromSecsSinceEpoch(1'200'000'000));
    // The test's temporary folder must be removable afterwards.
    QFile::setPermissions(app + QStringLiteral("/Contents/Resources/group-0"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The copy took over the read-only mode and needs the same. In the small row there is no
    // group-0; the call then fails, and its result is not looked at.
    QFile::setPermissions(copy + QStringLiteral("/Contents/Resources/group-0"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Between file systems the kernel will not copy a file's bytes itself; they are read and written.
void TestWorkingFolder::copyAcrossFileSystems()
{
    // Usually held in memory and so a different file system from the one with the test's folder.
    // The device numbers compared below decide; if they are equal, the test would prove nothing
    // and is skipped.
    QTemporaryDir memory(QStringLiteral("/dev/shm/kestrane-copy-XXXXXX"));
    struct stat memoryInfo { };
    struct stat diskInfo { };
    if (!memory.isValid() || ::stat(QFile::encodeName(memory.path()).constData(), &memoryInfo) != 0
        || ::stat(QFile::encodeName(m_dir->path()).constData(), &diskInfo) != 0
        || memoryInfo.st_dev == diskInfo.st_dev)
        QSKIP("no second file system at /dev/shm");
    const QString item = memory.filePath(QStringLiteral("Moved.app"));
    // The pattern repeats every 251 bytes, a prime, and so never lines up with blocks whose size
    // is a power of two. A block that was lost, doubled or swapped therefore changes the content.
    // The first bytes are 0, 7, 14; byte 36 is 252 % 251 = 1.
    QByteArray large(300 * 1024, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 % 251);
    QVERIFY(writeFile(item + QStringLiteral("/Contents/MacOS/Tool"), large));
    QVERIFY(writeFile(item + QStringLiteral("/Contents/Info.plist"), "<plist/>"));
    // Not a failure if refused, since the file system may not support such attributes. The hash is
    // then taken without one on both sides.
    const bool attributes = setAttribute(item + QStringLiteral("/Contents/MacOS/Tool"), "user.test", "kept");
    const QByteArray before = treeHash(item);

    const QString copy = m_dir->filePath(QStringLiteral("Moved.app"));
    // Called directly, without a job or a working folder. The outcome is empty on success and
    // holds the message otherwise.
    const FileTree::Outcome error = FileTree::copyTree(item, copy);
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    QCOMPARE(treeHash(copy), before);
    if (!attributes)
        qInfo("no extended attributes on /dev/shm: only the bytes were compared");
}

// The folder named in the path must exist already, as mkfifo() creates none: Contents comes from
// makeApp(), group-3 from files 3, 10, 17 and so on.
void TestWorkingFolder::copyFailureKeepsTheFolderAndLogs_data()
{
    QTest::addColumn<int>("resources");
    QTest::addColumn<QString>("pipe");
    QTest::newRow("small") << 0 << QStringLiteral("/Contents/pipe");
    // Met by one of several threads while the others copy: the copy stops and names it.
    QTest::newRow("deep in a large tree") << 700 << QStringLiteral("/Contents/Resources/group-3/pipe");
}

void TestWorkingFolder::copyFailureKeepsTheFolderAndLogs()
{
    QFETCH(int, resources);
    QFETCH(QString, pipe);
    const QString app = makeApp(QStringLiteral("Odd.app"));
    for (int i = 0; i < resources; ++i)
        QVERIFY(writeFile(app + QStringLiteral("/Contents/Resources/group-%1/file-%2").arg(i % 7).arg(i),
            QByteArray::number(i)));
    // A pipe is neither file, folder nor link. Opening it for reading would wait for a writer, so
    // the copy has to recognize it beforehand and report it.
    QVERIFY(::mkfifo(QFile::encodeName(app + pipe).constData(), 0600) == 0);
    auto op = begin(true);
    const StageFailure failure = WorkingFolder::createWorkingFolderAndLog(*op);
    QVERIFY(failure);
    QCOMPARE(failure->title, FailureTitles::cannotCopyFile);
    QCOMPARE(failure->text, QStringLiteral("See the log for details."));
    const QString folder = m_dir->filePath(QStringLiteral("Odd - Working"));
    QVERIFY(failure->logText.startsWith(
        QStringLiteral("Failed to copy file to working folder '%1': ").arg(folder)));
    // The path named is that of the original, where the user can find the entry, and not the place
    // in the copy.
    QVERIFY2(failure->logText.contains(app + pipe), qPrintable(failure->logText));
    m_job->closeLogFile();
    // That the log can be opened here shows that the working folder stays after a failed copy; the
    // message must be in it word for word.
    QFile log(folder + QStringLiteral("/Submission Log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains(failure->logText.toUtf8()));
}

void TestWorkingFolder::creationFailure()
{
    // A name that leaves no room for " - Working" within the file system's 255 bytes.
    const QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".app");
    // The name is 251 + 4 = 255 bytes, which is just allowed, so the item itself can be created.
    // The folder's name would be 251 + 10 = 261.
    const QString app = makeApp(name);
    const QByteArray before = treeHash(app);
    auto op = begin(false);
    const StageFailure failure = WorkingFolder::createWorkingFolderAndLog(*op);
    QVERIFY(failure);
    QCOMPARE(failure->title, FailureTitles::cannotCreateWorkingFolder);
    const QString text = QStringLiteral("Cannot create the working folder '%1 - Working': its name would be "
                                        "longer than the 255 bytes a name may have on this disk. Give the "
                                        "item a shorter name and try again.")
                             .arg(QString(251, QLatin1Char('n')));
    QCOMPARE(failure->text, text);
    QCOMPARE(failure->logText, text);
    QCOMPARE(treeHash(app), before);
    // Nothing but the item may be there afterwards: the failure must not leave a folder behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{name});
}

void TestWorkingFolder::renameFollowsAndTrashesAnOlderFolder()
{
    makeApp(QStringLiteral("My App.app"));
    auto op = begin(false);
    VERIFY_DONE(WorkingFolder::createWorkingFolderAndLog(*op));
    // Already has the name that the rename below will ask for, so it has to be moved out of the
    // way first.
    const QString older = m_dir->filePath(QStringLiteral("My App - Submitted"));
    QVERIFY(writeFile(older + QStringLiteral("/marker"), "older"));
    // No such zip exists; only the path matters. It lies in the working folder and has to follow
    // the rename, just as the location of the copy does.
    m_job->setSubmitFilePath(m_dir->filePath(QStringLiteral("My App - Working/My App.zip")));

    WorkingFolder::renameWorkingFolderWith(*op, QStringLiteral("Submitted"));
    QCOMPARE(m_job->appletURL().toLocalFile(), older + QStringLiteral("/My App.app"));
    QCOMPARE(m_job->submitFilePath(), older + QStringLiteral("/My App.zip"));
    QVERIFY(QFileInfo(older + QStringLiteral("/My App.app")).isDir());
    // The marker tells the two folders apart: if it were still here, the old folder would have
    // been kept or the two merged.
    QVERIFY(!QFile::exists(older + QStringLiteral("/marker")));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("My App - Working"))));
    // The Trash in the user's data folder keeps deleted items under "files", here with the
    // folder's own name.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Trash/files/My App - Submitted/marker");
    QVERIFY2(QFile::exists(trash), qPrintable(trash));
}

void TestWorkingFolder::renameFallsBackToOldWhenTheTrashFails()
{
    makeApp(QStringLiteral("My App.app"));
    auto op = begin(false);
    VERIFY_DONE(WorkingFolder::createWorkingFolderAndLog(*op));
    const QString older = m_dir->filePath(QStringLiteral("My App - Failed"));
    QVERIFY(writeFile(older + QStringLiteral("/marker"), "older"));
    // A folder with the fallback name is in the way too, left by an earlier fallback, so that its
    // replacement is tested as well.
    QVERIFY(writeFile(older + QStringLiteral(" - old/ancient"), "ancient"));
    // No data folder can be made under a file: the Trash is out of reach.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
    QVERIFY(writeFile(blocker, "x"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/data")));
    WorkingFolder::renameWorkingFolderWith(*op, QStringLiteral("Failed"));
    // Put back before the checks, because a failing check leaves the function at once and the
    // later tests would run with the blocked Trash.
    qputenv("XDG_DATA_HOME", dataHome);

    // The new folder has the name, the older one has moved to " - old", and what was there before
    // is gone. So one older folder is kept at most in this way.
    QVERIFY(QFileInfo(older + QStringLiteral("/My App.app")).isDir());
    QVERIFY(QFile::exists(older + QStringLiteral(" - old/marker")));
    QVERIFY(!QFile::exists(older + QStringLiteral(" - old/ancient")));
}

// "Short - " and 250 letters make 258 bytes, more than the 255 a name may have.
void TestWorkingFolder::failedRenameKeepsTheLocations()
{
    makeApp(QStringLiteral("Short.app"));
    auto op = begin(false);
    VERIFY_DONE(WorkingFolder::createWorkingFolderAndLog(*op));
    const QUrl copy = m_job->appletURL();
    const QString submitFile = QFileInfo(copy.toLocalFile()).path() + QStringLiteral("/x.zip");
    m_job->setSubmitFilePath(submitFile);

    // No folder may have a name that long: the move fails.
    WorkingFolder::renameWorkingFolderWith(*op, QString(250, QLatin1Char('s')));
    // The files are still in the working folder, so the job must go on naming them there; changed
    // locations would lead nowhere. The failure is only logged.
    QCOMPARE(m_job->appletURL(), copy);
    QCOMPARE(m_job->submitFilePath(), submitFile);
    QVERIFY(QFileInfo(copy.toLocalFile()).isDir());
    QTRY_VERIFY(logText(*m_job).contains(QStringLiteral("Failed to rename working folder")));
}

// A claim lasts as long as the pointer that claim() returns, and an empty pointer means that
// another job holds the folder.
void TestWorkingFolder::secondJobOnTheSameItemIsRefused()
{
    const QString app = makeApp(QStringLiteral("Shared.app"));
    auto first = WorkingFolder::claim(app, QStringLiteral("job-1"));
    QVERIFY(first);
    // Another spelling of the same place is the same folder.
    QVERIFY(!WorkingFolder::claim(m_dir->path() + QStringLiteral("/./Shared.app"), QStringLiteral("job-2")));
    // Not kept, so this claim ends with the statement. It shows that another item in the same
    // folder is free.
    QVERIFY(WorkingFolder::claim(m_dir->filePath(QStringLiteral("Other.app")), QStringLiteral("job-2")));
    // The same job's next run shares its claim; the folder is free once both let go.
    auto again = WorkingFolder::claim(app, QStringLiteral("job-1"));
    QVERIFY(again);
    first.reset();
    // One of the two claims of job-1 is left, and that is enough to keep the other job away.
    QVERIFY(!WorkingFolder::claim(app, QStringLiteral("job-2")));
    again.reset();
    QVERIFY(WorkingFolder::claim(app, QStringLiteral("job-2")));
    const Failure refusal = WorkingFolder::failureForClaimedItem(app);
    QVERIFY(refusal.text.contains(QStringLiteral("'Shared.app'")));
}

// Only the check: a run on any of these would copy a system, or the item into itself.
void TestWorkingFolder::refusedPlaces_data()
{
    QTest::addColumn<QString>("item"); // "~" stands for the home folder, "WORK" for a temporary folder
    QTest::addColumn<bool>("refused");
    QTest::newRow("the root") << QStringLiteral("/") << true;
    QTest::newRow("the root written twice") << QStringLiteral("//") << true;
    // Both top-level folders and some below them are refused. The later rows show that this holds
    // for the folders themselves and not for an application inside them.
    for (const char *folder : {"/tmp", "/usr", "/etc", "/var", "/home", "/opt", "/Applications", "/usr/local",
             "/var/tmp", "/usr/lib"})
        QTest::newRow(folder) << QString::fromLatin1(folder) << true;
    QTest::newRow("the home folder") << QStringLiteral("~") << true;
    QTest::newRow("above the home folder") << QStringLiteral("~/..") << true;
    // The link leads to the temporary folder in which it lies itself, so the copy would have been
    // made inside the folder being copied.
    QTest::newRow("a link to the folder holding it") << QStringLiteral("WORK/Up") << true;
    QTest::newRow("an application in /tmp") << QStringLiteral("/tmp/x/Tool.app") << false;
    QTest::newRow("an application in /usr/local") << QStringLiteral("/usr/local/Tool.app") << false;
    QTest::newRow("a folder in the home folder") << QStringLiteral("~/Tools") << false;
    QTest::newRow("a link to a sibling") << QStringLiteral("WORK/Sibling") << false;
}

void TestWorkingFolder::refusedPlaces()
{
    QFETCH(QString, item);
    QFETCH(bool, refused);
    // Only the rows for the home folder have this sign, so the others pass unchanged.
    item.replace(QLatin1Char('~'), QDir::homePath());
    if (item.startsWith(QLatin1String("WORK/"))) {
        // Drops the five characters of "WORK/" and puts the rest into the test's own folder, where
        // the link is then made under that name.
        item = m_dir->filePath(item.mid(5));
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("Tools"))));
        QVERIFY(QFile::link(
            item.endsWith(QLatin1String("Up")) ? m_dir->path() : m_dir->filePath(QStringLiteral("Tools")),
            item));
    }
    // Nothing is copied or created by this call, which is what makes it possible to ask about "/"
    // and the home folder.
    const StageFailure refusal = WorkingFolder::refusalOfItem(item);
    QCOMPARE(bool(refusal), refused);
    if (refusal) {
        QCOMPARE(refusal->title, FailureTitles::cannotCreateWorkingFolder);
        // The message quotes the item as it was given and not the place it resolves to: for "//"
        // it has to contain '//'.
        QVERIFY2(refusal->logText.contains(QLatin1Char('\'') + item + QLatin1Char('\'')),
            qPrintable(refusal->logText));
    }
}

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestWorkingFolder)
#include "tst_workingfolder.moc"
