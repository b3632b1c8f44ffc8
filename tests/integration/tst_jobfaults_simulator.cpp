// Faults around a job's tools and their ends, against an installed simulator root: DropDMG not
// running when its disk image is wanted, a cancel while the notary log is still being fetched, a
// window closed while its item is stapled, and a stapler that reports success without stapling.
// The user's original is never changed.
#include "FakeNotifications.h"
#include "NotaryJobFixture.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "job/SettingsKeys.h"
#include "job/WindowValues.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace {

const QString identity = QStringLiteral("Jane Doe (AB12CD34EF)");
const QString appName = QStringLiteral("Sample Disk.app");
const QString dropDMGName = QStringLiteral("com.c-command.DropDMG");
const QString dropDMGService = QStringLiteral("/com.c-command.DropDMG.service");

bool dropDMGRuns()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(dropDMGName);
}

bool writeConfiguration(const QString &name)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/DropDMG/Configurations");
    QDir().mkpath(folder);
    QFile configuration(folder + QLatin1Char('/') + name + QStringLiteral(".plist"));
    return configuration.open(QIODevice::WriteOnly)
        && configuration.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>Format</key><string>UDZO</string></dict></plist>\n")
        > 0;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestJobFaultsSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void dropDMGIsStartedWhenNotRunning_data();
    void dropDMGIsStartedWhenNotRunning();
    void cancelWhileTheLogIsFetched();
    void closingWhileStaplingLetsTheStapleFinish();
    void staplerThatStaplesNothing_data();
    void staplerThatStaplesNothing();

private:
    bool newJob(const QByteArray &scenario);
    void startScriptedSubmit(const QString &item);
    QString log() const { return m_fixture.job->contentsOfLog(); }
    QString parent() const { return m_fixture.workPath(QStringLiteral("items")); }

    NotaryJobFixture m_fixture;
    std::shared_ptr<FakeScriptCommand> m_command;
};

void TestJobFaultsSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
}

void TestJobFaultsSimulator::cleanup()
{
    m_fixture.tearDown();
}

bool TestJobFaultsSimulator::newJob(const QByteArray &scenario)
{
    if (!m_fixture.newJob(scenario))
        return false;
    m_fixture.defaults->store.setValue(SettingsKeys::detailedLogToFile, true);
    m_fixture.context->setIdentities({identity});
    m_fixture.job->values().setList(ListRole::identitiesPopupItems, {identity});
    m_command = std::make_shared<FakeScriptCommand>();
    return QDir().mkpath(parent());
}

void TestJobFaultsSimulator::startScriptedSubmit(const QString &item)
{
    m_fixture.job->setCurrentCommand(m_command);
    m_fixture.job->setSuppressDialogs(true);
    TestJobs::scriptedSubmit(*m_fixture.job, QUrl::fromLocalFile(item));
}

void TestJobFaultsSimulator::dropDMGIsStartedWhenNotRunning_data()
{
    QTest::addColumn<bool>("busStartsIt"); // else the bus has no service for it
    QTest::newRow("started by the bus") << true;
    QTest::newRow("launched from its bundle") << false;
}

// A configuration is installed but DropDMG is not running: it is started (by the bus where it
// can, else from the installed bundle) and makes the disk image that is uploaded.
void TestJobFaultsSimulator::dropDMGIsStartedWhenNotRunning()
{
    QFETCH(bool, busStartsIt);
    const QString services = qEnvironmentVariable("KESTRANE_TEST_BUS_SERVICES");
    QVERIFY2(!services.isEmpty(), "the test's bus lists no service folder");
    const QString rootService =
        m_fixture.root() + QStringLiteral("/usr/share/dbus-1/services") + dropDMGService;
    QFile::remove(services + dropDMGService);
    if (busStartsIt)
        QVERIFY(QFile::copy(rootService, services + dropDMGService));
    QVERIFY(!dropDMGRuns());
    QVERIFY(writeConfiguration(QStringLiteral("Beside")));
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0.3})"));
    m_fixture.clock->pausesWaitForTheirEvent = true; // DropDMG takes its name in real time
    m_fixture.context->setDropDMGConfigNames({QStringLiteral("Beside")}, true);
    m_fixture.job->values().setText(TextRole::dropDMGConfigsPopupTitle, QStringLiteral("Beside"));
    m_fixture.job->values().setBox(Box::useDiskImage, true);
    m_fixture.job->values().setBox(Box::useDropDMG, true);
    const QString app = m_fixture.makeSample(QStringLiteral("app"), false, parent(), QStringLiteral("Drop"));
    const QByteArray before = treeHash(app);

    startScriptedSubmit(app);
    QTRY_COMPARE_WITH_TIMEOUT(m_command->answers, 1, NotaryJobFixture::runTimeoutMs);
    QVERIFY(m_fixture.waitUntilIdle());
    QVERIFY2(!m_command->errorNumber, qPrintable(log()));
    const QString folder = parent() + QStringLiteral("/Drop - Notarized");
    QCOMPARE(m_command->result,
        std::optional<QVariant>(
            QVariant::fromValue(QUrl::fromLocalFile(folder + QStringLiteral("/Drop.dmg")))));
    QCOMPARE(treeHash(folder + QStringLiteral("/Drop - Unmodified Original/Drop.app")), before);

    // The DropDMG started here is ended again (it would also end with the test's bus).
    QVERIFY(dropDMGRuns());
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(dropDMGName);
    QVERIFY(pid.isValid());
    ::kill(pid_t(pid.value()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!dropDMGRuns(), NotaryJobFixture::runTimeoutMs);
}

// The verdict has come and the log is on its way: a cancel then ends the run for good. Nothing
// of the verdict is announced, the status does not go back to "stapling", and the job takes the
// next command.
void TestJobFaultsSimulator::cancelWhileTheLogIsFetched()
{
    FakeNotifications notifications;
    QVERIFY(notifications.serve());
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0.3,
        "serviceFaults": [{"route": "log", "fault": "stall", "stallSeconds": 30}]})"));
    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, parent(), QStringLiteral("Slow Log"));
    const QByteArray before = treeHash(app);
    JobContext &job = *m_fixture.job;
    startScriptedSubmit(app);
    QTRY_COMPARE_WITH_TIMEOUT(job.statusString(), JobContext::waitingStatus, NotaryJobFixture::runTimeoutMs);
    // The verdict is in and the log is being fetched (the service holds it back): Cancel is
    // still offered, and ends the fetch at once.
    const QString serviceLog = m_fixture.service->stateFolder() + QStringLiteral("/service.log");
    QTRY_VERIFY_WITH_TIMEOUT(
        NotaryJobFixture::readFile(serviceLog).contains(QStringLiteral("log: the scenario stalls")),
        NotaryJobFixture::runTimeoutMs);
    QVERIFY(job.canCancel());
    TestJobs::doCancel(job);
    QCOMPARE(m_command->errorNumber, std::optional(int(FailureTitles::processCancelled.errorNumber)));

    // Well before the stall's end.
    QTRY_COMPARE_WITH_TIMEOUT(job.runningBackgroundTasks(), 0, 10000);
    QCOMPARE(m_command->answers, 1);
    QCOMPARE(job.statusString(), JobContext::readyStatus);
    QVERIFY(!job.isBusy());
    QVERIFY(!log().contains(QStringLiteral("will now be stapled")));
    QVERIFY(notifications.notices.isEmpty());
    QCOMPARE(entries(parent()),
        (QStringList{QStringLiteral("Slow Log - Submitted"), QStringLiteral("Slow Log.app")}));
    QCOMPARE(treeHash(app), before);

    // The same job staples the accepted copy afterwards.
    QVERIFY(m_fixture.service->loadScenario(R"({"judgingDelaySeconds": 0})"));
    auto staple = std::make_shared<FakeScriptCommand>();
    job.setCurrentCommand(staple);
    job.setSuppressDialogs(true);
    TestJobs::scriptedStapleOnly(
        job, QUrl::fromLocalFile(parent() + QStringLiteral("/Slow Log - Submitted/Slow Log.app")));
    QTRY_COMPARE_WITH_TIMEOUT(staple->answers, 1, NotaryJobFixture::runTimeoutMs);
    QVERIFY2(!staple->errorNumber, qPrintable(log()));
    QVERIFY(QFileInfo::exists(parent() + QStringLiteral("/Slow Log - Notarized/Slow Log.app")));
}

// Closing does not stop the stapler: the held script command is answered at once, the staple
// goes on, the folder takes its Notarized name with the original beside the item, and the job
// is released once idle.
void TestJobFaultsSimulator::closingWhileStaplingLetsTheStapleFinish()
{
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0.3, "toolDelays": {"stapler": 2}})"));
    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, parent(), QStringLiteral("Closed"));
    const QByteArray before = treeHash(app);
    startScriptedSubmit(app);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_fixture.job->statusString(), JobContext::staplingStatus, NotaryJobFixture::runTimeoutMs);

    // As the window does when "Close" is chosen and it goes.
    QPointer<JobContext> job = m_fixture.job.release();
    TestJobs::abandonForClose(*job);
    job->releaseWhenIdle();
    QCOMPARE(m_command->answers, 1);
    QCOMPARE(m_command->errorNumber, std::optional(int(FailureTitles::processCancelled.errorNumber)));
    QCOMPARE(m_command->errorString,
        std::optional(QStringLiteral("Process Cancelled: The window was closed while the job was running.")));

    QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), NotaryJobFixture::runTimeoutMs);
    const QString notarized = parent() + QStringLiteral("/Closed - Notarized");
    QCOMPARE(entries(parent()), QStringList{QStringLiteral("Closed - Notarized")});
    QVERIFY(QFileInfo::exists(notarized + QStringLiteral("/Closed.app/Contents/CodeResources")));
    QCOMPARE(treeHash(notarized + QStringLiteral("/Closed - Unmodified Original/Closed.app")), before);
    QCOMPARE(m_command->answers, 1);
}

void TestJobFaultsSimulator::staplerThatStaplesNothing_data()
{
    QTest::addColumn<bool>("submit"); // else Staple Only on an accepted copy
    QTest::newRow("Submit") << true;
    QTest::newRow("Staple Only") << false;
}

// A stapler that exits 0 without a ticket is found out by validating the staple: the staple
// stage fails in stapler's own words and the item stays unstapled in a Failed folder.
void TestJobFaultsSimulator::staplerThatStaplesNothing()
{
    QFETCH(bool, submit);
    QVERIFY(newJob(R"({"judgingDelaySeconds": 0, "staplerStaplesNothing": true})"));
    QString item;
    QString original;
    QString failed;
    if (submit) {
        original = m_fixture.makeSample(QStringLiteral("app"), false, parent(), QStringLiteral("Unstapled"));
        item = parent() + QStringLiteral("/Unstapled - Submitted/Unstapled.app");
        failed = parent() + QStringLiteral("/Unstapled - Failed/Unstapled.app");
    } else {
        item = m_fixture.acceptedAppIn(parent(), QStringLiteral("Sample Disk - Submitted"));
        QVERIFY(!item.isEmpty());
        original = parent() + QLatin1Char('/') + appName;
        failed = parent() + QStringLiteral("/Sample Disk - Failed/") + appName;
    }
    const QByteArray before = treeHash(original);

    m_fixture.job->setCurrentCommand(m_command);
    m_fixture.job->setSuppressDialogs(true);
    if (submit)
        TestJobs::scriptedSubmit(*m_fixture.job, QUrl::fromLocalFile(original));
    else
        TestJobs::scriptedStapleOnly(*m_fixture.job, QUrl::fromLocalFile(item));
    QTRY_COMPARE_WITH_TIMEOUT(m_command->answers, 1, NotaryJobFixture::runTimeoutMs);
    QVERIFY(m_fixture.waitUntilIdle());

    QCOMPARE(m_command->errorNumber, std::optional(int(FailureTitles::staplingFailed.errorNumber)));
    QVERIFY2(log().contains(QStringLiteral("Error 65 validating the staple with stapler: ") + item
                 + QStringLiteral(" does not have a ticket stapled to it.\n\nProcessing: ") + item
                 + QStringLiteral("\nThe validate action failed! Error 65.")),
        qPrintable(log()));
    QVERIFY(!log().contains(QStringLiteral("Stapling succeeded.")));
    QVERIFY(QFileInfo::exists(failed));
    QVERIFY(!QFileInfo::exists(failed + QStringLiteral("/Contents/CodeResources")));
    QCOMPARE(treeHash(original), before);
}

QTEST_GUILESS_MAIN(TestJobFaultsSimulator)
#include "tst_jobfaults_simulator.moc"
