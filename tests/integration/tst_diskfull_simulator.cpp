// Full disks and read-only targets against the simulator, on small file systems of the test's own:
// the working folder's disk filling up during the copy, the zip archive and the disk image; the
// log file's disk full; a read-only folder where the working folder goes; the settings saved to a
// full disk. Every run fails in clear words, the user's original is unchanged and nothing
// half-written is left.
#include "NotaryJobFixture.h"
#include "PrivateMounts.h"
#include "TreeHash.h"
#include "job/FailureTitles.h"
#include "job/JobLog.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

constexpr qint64 payloadBytes = 4LL << 20; // incompressible, so no archive of it is smaller
const QString noSpaceText = QStringLiteral("No space left on device");

enum class Run { SignOnly, SubmitZip, SubmitDiskImage };

bool writeRandom(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (qint64 written = 0; written < bytes; written += chunk.size()) {
        chunk.resize(std::min<qint64>(chunk.size(), bytes - written));
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// Fills the file system holding folder to its last byte.
void fill(const QString &folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QByteArray chunk(1 << 16, 'x');
    while (filler.write(chunk) == chunk.size()) { }
    while (filler.write(chunk.left(512)) > 0) { }
}

} // namespace

Q_DECLARE_METATYPE(Run)
Q_DECLARE_METATYPE(FailureTitle)

class TestDiskFullSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void workingFolderFillsUp_data();
    void workingFolderFillsUp();
    void logFileOnAFullDisk();
    void readOnlyFolderWhereTheWorkingFolderGoes();
    void settingsOnAFullDisk_data();
    void settingsOnAFullDisk();

private:
    // A small file system of bytes at folder; false (with a warning) when none can be mounted.
    bool mountSmall(const QString &folder, qint64 bytes);
    // The sample application NAME.app in folder with an incompressible payload.
    QString bigApp(const QString &folder, const QString &name);
    void runScripted(Run run, const QString &item);

    NotaryJobFixture m_fixture;
    QStringList m_mounts;
};

void TestDiskFullSimulator::initTestCase()
{
    if (!PrivateMounts::isEntered())
        QSKIP("the kernel gives this test no mount namespace of its own");
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
}

void TestDiskFullSimulator::init()
{
    QVERIFY(m_fixture.newSubmissionJob("{\"judgingDelaySeconds\": 0}"));
}

void TestDiskFullSimulator::cleanup()
{
    m_fixture.tearDown();
    for (const QString &mount : std::exchange(m_mounts, {}))
        PrivateMounts::unmount(mount);
}

bool TestDiskFullSimulator::mountSmall(const QString &folder, qint64 bytes)
{
    QString error;
    if (!QDir().mkpath(folder) || !PrivateMounts::mountSmall(folder, bytes, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    m_mounts.prepend(folder);
    return true;
}

QString TestDiskFullSimulator::bigApp(const QString &folder, const QString &name)
{
    const QString app = m_fixture.makeSample(QStringLiteral("app"), false, folder, name);
    return writeRandom(app + QStringLiteral("/Contents/Resources/payload.bin"), payloadBytes) ? app
                                                                                              : QString();
}

void TestDiskFullSimulator::runScripted(Run run, const QString &item)
{
    m_fixture.job->values().setBox(Box::useDiskImage, run == Run::SubmitDiskImage);
    if (run != Run::SignOnly) {
        QVERIFY(m_fixture.submitScripted(item));
        return;
    }
    m_fixture.job->setCurrentCommand(m_fixture.command);
    m_fixture.job->setSuppressDialogs(true);
    TestJobs::scriptedSignOnly(*m_fixture.job, QUrl::fromLocalFile(item));
    QVERIFY(
        QTest::qWaitFor([this] { return m_fixture.command->answers == 1; }, NotaryJobFixture::runTimeoutMs));
    QVERIFY(m_fixture.waitUntilReady());
}

void TestDiskFullSimulator::workingFolderFillsUp_data()
{
    QTest::addColumn<Run>("run");
    QTest::addColumn<double>("room"); // the disk's size in items
    QTest::addColumn<FailureTitle>("title");
    QTest::newRow("the copy") << Run::SignOnly << 1.5 << FailureTitles::cannotCopyFile;
    QTest::newRow("the zip archive") << Run::SubmitZip << 2.5 << FailureTitles::errorMakingArchive;
    QTest::newRow("the disk image") << Run::SubmitDiskImage << 2.5 << FailureTitles::errorMakingDiskImage;
}

void TestDiskFullSimulator::workingFolderFillsUp()
{
    QFETCH(Run, run);
    QFETCH(double, room);
    QFETCH(FailureTitle, title);
    const QString disk = m_fixture.workPath(QStringLiteral("small"));
    QVERIFY(mountSmall(disk, static_cast<qint64>(room * payloadBytes)));
    const QString app = bigApp(disk, QStringLiteral("Crowded"));
    QVERIFY(!app.isEmpty());
    const QByteArray before = treeHash(app);

    runScripted(run, app);
    const QString error = m_fixture.command->errorString.value_or(QString());
    QVERIFY2(m_fixture.command->errorNumber == title.errorNumber, qPrintable(error + m_fixture.log()));
    QVERIFY2(error.startsWith(title.title()), qPrintable(error));
    QVERIFY2(m_fixture.log().contains(noSpaceText), qPrintable(m_fixture.log()));
    QCOMPARE(treeHash(app), before);
    // Beside the item only the run's folder, and nothing of the run left outside it.
    const QStringList around = NotaryJobFixture::entries(disk);
    QCOMPARE(around.size(), 2);
    QVERIFY2(around.contains(QStringLiteral("Crowded - Failed"))
            || around.contains(QStringLiteral("Crowded - Working")),
        qPrintable(around.join(QLatin1Char(','))));
    QCOMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
    // Room again: the same job runs to its end.
    QVERIFY(QDir(disk + QLatin1Char('/') + around.filter(QStringLiteral(" - ")).first()).removeRecursively());
    const QString roomy = m_fixture.workPath(QStringLiteral("roomy"));
    QVERIFY(QDir().mkpath(roomy));
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), app, roomy}), 0);
    m_fixture.command = std::make_shared<FakeScriptCommand>();
    runScripted(run, roomy + QStringLiteral("/Crowded.app"));
    QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
}

// The log file's disk fills up: the file keeps whole lines and the window says it stopped.
void TestDiskFullSimulator::logFileOnAFullDisk()
{
    const QString disk = m_fixture.workPath(QStringLiteral("logs"));
    QVERIFY(mountSmall(disk, 64 * 1024));
    JobLog log([] { return 10; });
    const QString path = disk + QStringLiteral("/Submission Log.txt");
    QVERIFY(log.openFile(path));
    log.log(QStringLiteral("first line"), JobLog::Style::Normal);
    fill(disk);
    const QString longLine(4000, QLatin1Char('y'));
    for (int line = 0; line < 20; ++line)
        log.log(longLine, JobLog::Style::Normal);
    log.showQueued();
    QVERIFY(!log.isFileOpen());
    const QString shown = log.plainText();
    QCOMPARE(shown.count(longLine), 20);
    QVERIFY2(shown.contains(QStringLiteral("could not be written (")), qPrintable(shown.right(300)));
    QVERIFY(shown.contains(QStringLiteral("the log goes on in this window only")));
    const QString written = NotaryJobFixture::readFile(path);
    QVERIFY(written.contains(QStringLiteral("first line")));
    QVERIFY2(written.endsWith(QLatin1Char('\n')), "a line was left half-written");
}

// A read-only file system mounted where the working folder would go: it can neither be emptied
// nor moved aside.
void TestDiskFullSimulator::readOnlyFolderWhereTheWorkingFolderGoes()
{
    const QString parent = m_fixture.items();
    const QString app = m_fixture.makeSample(QStringLiteral("app"), false, parent, QStringLiteral("Blocked"));
    const QString working = parent + QStringLiteral("/Blocked - Working");
    QVERIFY(mountSmall(working, 1 << 20));
    QVERIFY(writeRandom(working + QStringLiteral("/someone else's"), 1000));
    QString error;
    QVERIFY2(PrivateMounts::remountReadOnly(working, &error), qPrintable(error));
    const QByteArray before = treeHash(app);
    const QByteArray beside = treeHash(working);

    runScripted(Run::SignOnly, app);
    QVERIFY2(m_fixture.command->errorNumber == FailureTitles::cannotEmptyWorkingFolder.errorNumber,
        qPrintable(m_fixture.command->errorString.value_or(QString()) + m_fixture.log()));
    QVERIFY2(m_fixture.command->errorString.value_or(QString()).contains(QStringLiteral("Blocked - Working")),
        qPrintable(m_fixture.command->errorString.value_or(QString())));
    QCOMPARE(treeHash(app), before);
    QCOMPARE(treeHash(working), beside);
    QCOMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
}

// Settings saved to a full disk: refused with the reason; the file keeps its last whole version and
// no temporary file is left beside it.
void TestDiskFullSimulator::settingsOnAFullDisk_data()
{
    QTest::addColumn<qint64>("room"); // bytes left free: none, or a page for the lock file alone
    QTest::newRow("no room at all") << qint64(0);
    QTest::newRow("room for the lock file") << qint64(4096);
}

void TestDiskFullSimulator::settingsOnAFullDisk()
{
    QFETCH(qint64, room);
    const QString disk = m_fixture.workPath(QStringLiteral("settings"));
    QVERIFY(mountSmall(disk, 64 * 1024));
    const QString path = disk + QStringLiteral("/org.kestrane.Kestrane.plist");
    {
        Defaults defaults(path);
        QVERIFY(defaults.setValue(QStringLiteral("appleIDValue"), QStringLiteral("jane@example.com")));
    }
    const QByteArray saved = NotaryJobFixture::readFile(path).toUtf8();
    const QString spare = disk + QStringLiteral("/spare");
    QVERIFY(room == 0 || writeRandom(spare, room));
    fill(disk);
    QFile::remove(spare);
    Defaults defaults(path);
    const Result<void> written =
        defaults.setValue(QStringLiteral("appleIDValue"), QString(20000, QLatin1Char('j')));
    QVERIFY(!written);
    QVERIFY2(written.error().contains(noSpaceText), qPrintable(written.error()));
    QCOMPARE(NotaryJobFixture::readFile(path).toUtf8(), saved);
    QCOMPARE(NotaryJobFixture::entries(disk),
        (QStringList{QStringLiteral("filler"), QStringLiteral("org.kestrane.Kestrane.plist")}));
    QCOMPARE(Defaults(path).stringValue(QStringLiteral("appleIDValue")), QStringLiteral("jane@example.com"));
}

int main(int argc, char *argv[])
{
    // First, while this process has one thread: its mounts are its own.
    QString error;
    if (!PrivateMounts::enter(&error))
        qWarning("%s", qPrintable(error));
    QCoreApplication application(argc, argv);
    TestDiskFullSimulator test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diskfull_simulator.moc"
