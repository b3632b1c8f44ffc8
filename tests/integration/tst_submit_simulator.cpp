// Submissions against an installed simulator root: applications, plug-ins, packages and disk
// images carried from the chosen item to the stapled copy in "NAME - Notarized", rejections,
// the polling's retries and limits, cancels at each stage and the main thread's refusals. The
// user's item is checked unchanged in every case; polling waits use the job's test delay.
#include "FakeNotifications.h"
#include "JobTestDoubles.h"
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "TreeHash.h"
#include "job/MainWinController.h"
#include "job/NotaryUpload.h"
#include "job/SettingsKeys.h"
#include "job/SubmitWorkflow.h"
#include "job/WindowValues.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int RunTimeoutMs = 180000;
constexpr int ProcessTimeoutMs = 60000;
// Short enough for many passes, long enough for a test to act between them.
constexpr double TestPollingDelay = 0.2;
const QString identity = QStringLiteral("Jane Doe (AB12CD34EF)");
const QString appleID = QStringLiteral("jane@example.com");
const QString keychainItem = QStringLiteral("notary-password");

QString logText(const MainWinController &job)
{
    return job.statusTextView()->toPlainText();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestSubmitSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fullSubmissions_data();
    void fullSubmissions();
    void dropDMG_data();
    void dropDMG();
    void acceptedWithRemarks_data();
    void acceptedWithRemarks();
    void submitThroughThePanelThenSubmitAgain();
    void skippingStaplingEndsAfterTheUpload();
    void rejectedSubmission();
    void onlySuccessIsAnnounced_data();
    void onlySuccessIsAnnounced();
    void retries_data();
    void retries();
    void credentialsRefused_data();
    void credentialsRefused();
    void mainThreadChecks_data();
    void mainThreadChecks();
    void cancels_data();
    void cancels();
    void uploadWithoutRequestUUIDKeepsTheSignedItem();

private:
    QString run(const QString &tool, const QStringList &args, int *status = nullptr) const;
    QString makeSample(const QStringList &arguments) const;
    void newJob();
    void submitScripted(const QString &item);
    void waitUntilIdle();
    QString parent() const { return m_work->path(); }
    QString logFile(const QString &folder) const
    {
        return readFile(folder + QStringLiteral("/Submission Log.txt"));
    }

    QTemporaryDir m_rootDir;
    QString m_root;
    std::unique_ptr<SimulatorService> m_service;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    std::unique_ptr<MainWinController> m_job;
    std::unique_ptr<FakeJobWindow> m_window;
    std::shared_ptr<FakeScriptCommand> m_command;
};

void TestSubmitSimulator::initTestCase()
{
    m_root = m_rootDir.filePath(QStringLiteral("root"));
    QString error;
    QVERIFY2(installSimulator(m_root, &error), qPrintable(error));
    useSimulatorRoot(m_root);
    m_service = std::make_unique<SimulatorService>(m_root);
    QVERIFY2(m_service->start(), qPrintable(m_service->error()));
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

void TestSubmitSimulator::init()
{
    QVERIFY(m_service->control({QStringLiteral("reset")}));
    QVERIFY(m_service->loadScenario(R"({"judgingDelaySeconds": 0.3})"));
    m_work = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<TestDefaults>();
    m_defaults->store.setValue(SettingsKeys::detailedLogToFile, true);
    m_context = std::make_unique<TestContext>(m_defaults->store);
    m_context->createTaskMasters();
    m_context->setAltoolPath(QStringLiteral("/usr/bin/xcrun"));
    m_context->setAltoolVersionNumber(4);
    m_context->setIdentities({identity});
    m_context->setInstallerIdentities({identity});
    newJob();
}

void TestSubmitSimulator::newJob()
{
    if (m_job)
        QTRY_COMPARE_WITH_TIMEOUT(m_job->runningBackgroundTasks(), 0, RunTimeoutMs);
    m_job = std::make_unique<MainWinController>(*m_context);
    m_window = std::make_unique<FakeJobWindow>();
    m_window->answerAtOnce = true;
    m_job->setWindow(m_window.get());
    m_job->windowDidLoad();
    m_job->values().setText(TextRole::appleIDField, appleID);
    m_job->values().setText(TextRole::appPassField, keychainItem);
    m_job->setPollingDelayForTests(TestPollingDelay);
    m_command = std::make_shared<FakeScriptCommand>();
}

void TestSubmitSimulator::cleanup()
{
    if (m_job)
        QTRY_COMPARE_WITH_TIMEOUT(m_job->runningBackgroundTasks(), 0, RunTimeoutMs);
    m_job.reset();
    m_window.reset();
    m_context.reset();
    m_defaults.reset();
    m_work.reset();
}

QString TestSubmitSimulator::run(const QString &tool, const QStringList &args, int *status) const
{
    QProcess process;
    process.start(m_root + tool, args);
    if (!process.waitForFinished(ProcessTimeoutMs))
        return {};
    if (status)
        *status = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

QString TestSubmitSimulator::makeSample(const QStringList &arguments) const
{
    return run(QStringLiteral("/sim/bin/make-sample"), arguments).trimmed();
}

void TestSubmitSimulator::waitUntilIdle()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_job->isBusy() && m_job->runningBackgroundTasks() == 0
            && m_job->statusString() == MainWinController::readyStatus,
        RunTimeoutMs);
}

void TestSubmitSimulator::submitScripted(const QString &item)
{
    m_job->setCurrentCommand(m_command);
    m_job->setSuppressDialogs(true);
    m_job->scriptedSubmit(QUrl::fromLocalFile(item));
    QTRY_COMPARE_WITH_TIMEOUT(m_command->answers, 1, RunTimeoutMs);
    waitUntilIdle();
}

void TestSubmitSimulator::fullSubmissions_data()
{
    QTest::addColumn<QStringList>("sample"); // make-sample's arguments before the folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("diskImage");
    QTest::addColumn<QString>("stapled"); // the file in the Notarized folder
    QTest::addColumn<QString>("assessType");

    QTest::newRow("application as zip") << QStringList{QStringLiteral("app")} << QStringLiteral("My App.app")
                                        << false << QStringLiteral("My App.app") << QStringLiteral("exec");
    QTest::newRow("application as disk image by hdiutil")
        << QStringList{QStringLiteral("app")} << QStringLiteral("My App.app") << true
        << QStringLiteral("My_App.dmg") << QStringLiteral("open");
    QTest::newRow("plug-in") << QStringList{QStringLiteral("plugin")} << QStringLiteral("Filter.plugin")
                             << false << QStringLiteral("Filter.plugin") << QStringLiteral("exec");
    QTest::newRow("signed disk image")
        << QStringList{QStringLiteral("--signed"), QStringLiteral("dmg")} << QStringLiteral("Sample.dmg")
        << false << QStringLiteral("Sample.dmg") << QStringLiteral("open");
    QTest::newRow("signed package") << QStringList{QStringLiteral("--signed"), QStringLiteral("pkg")}
                                    << QStringLiteral("Signed.pkg") << false << QStringLiteral("Signed.pkg")
                                    << QStringLiteral("install");
    QTest::newRow("unsigned package")
        << QStringList{QStringLiteral("--signed"), QStringLiteral("pkg")} << QStringLiteral("Installer.pkg")
        << false << QStringLiteral("Installer.pkg") << QStringLiteral("install");
}

void TestSubmitSimulator::fullSubmissions()
{
    QFETCH(QStringList, sample);
    QFETCH(QString, name);
    QFETCH(bool, diskImage);
    QFETCH(QString, stapled);
    QFETCH(QString, assessType);

    const QString item = makeSample(sample + QStringList{parent(), QFileInfo(name).completeBaseName()});
    QCOMPARE(QFileInfo(item).fileName(), name);
    if (name == QLatin1String("Signed.pkg")) {
        // Signed by the user but not notarized: the system rejects it, so the package stage signs
        // it again with the chosen identity (an accepted one is kept: tst_packaging_simulator).
        const QString unsigned_ = item + QStringLiteral(".unsigned");
        QVERIFY(QFile::rename(item, unsigned_));
        int status = -1;
        const QString output = run(QStringLiteral("/usr/bin/productsign"),
            {QStringLiteral("--sign"), QStringLiteral("Developer ID Installer: ") + identity, unsigned_,
                item},
            &status);
        QVERIFY2(status == 0, qPrintable(output));
        QVERIFY(QFile::remove(unsigned_));
    }
    const QByteArray before = treeHash(item);
    m_job->values().setBox(Box::useDiskImage, diskImage);

    submitScripted(item);

    const QString base = QFileInfo(name).completeBaseName();
    const QString folder = parent() + QStringLiteral("/%1 - Notarized").arg(base);
    QVERIFY2(
        !m_command->errorNumber, qPrintable(m_command->errorString.value_or(QString()) + logText(*m_job)));
    if (name.endsWith(QLatin1String(".pkg")))
        QVERIFY(logText(*m_job).contains(QStringLiteral("Signing installer .pkg...")));
    QCOMPARE(entries(parent()), QStringList{QFileInfo(folder).fileName()});
    const QStringList inside = entries(folder);
    QVERIFY2(inside.contains(stapled), qPrintable(inside.join(QLatin1Char(','))));
    QVERIFY(inside.contains(NotaryUpload::requestUUIDFileName));
    QVERIFY(inside.contains(QStringLiteral("Submission Log.txt")));
    // No archive is left behind; a disk image made for the upload replaced the bundle.
    QVERIFY(!inside.contains(base + QStringLiteral(".zip")));
    if (diskImage)
        QVERIFY(!inside.contains(name));

    const QString original = folder + QStringLiteral("/%1 - Unmodified Original/%2").arg(base, name);
    QCOMPARE(treeHash(original), before);
    const QString stapledPath = folder + QLatin1Char('/') + stapled;
    QCOMPARE(
        m_command->result, std::optional<QVariant>(QVariant::fromValue(QUrl::fromLocalFile(stapledPath))));

    int status = -1;
    const QString verdict = run(QStringLiteral("/usr/sbin/spctl"),
        {QStringLiteral("--assess"), QStringLiteral("--type"), assessType, QStringLiteral("-vv"),
            stapledPath},
        &status);
    QVERIFY2(status == 0 && verdict.contains(QStringLiteral("source=Notarized Developer ID")),
        qPrintable(verdict));
    QVERIFY(logText(*m_job).contains(QStringLiteral("Stapling succeeded.")));
    QVERIFY(!m_job->isBusy() && !m_job->canCancel() && !m_job->isPolling());
}

void TestSubmitSimulator::dropDMG_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("logError"); // empty: notarized

    QTest::newRow("image saved on the desktop") << QByteArray(R"({"judgingDelaySeconds": 0.3})") << QString();
    QTest::newRow("DropDMG fails")
        << QByteArray(R"({"dropdmgFailCreate": true})")
        << QStringLiteral("Error creating disk image with DropDMG: DropDMG could not create the disk image");
    QTest::newRow("an answer that is no image")
        << QByteArray(R"({"dropdmgCreateResult": "folder"})")
        << QStringLiteral("Unknown error creating disk image with DropDMG");
    QTest::newRow("an answer naming no file")
        << QByteArray(R"({"dropdmgCreateResult": "missing"})")
        << QStringLiteral("Unknown error creating disk image with DropDMG");
}

void TestSubmitSimulator::dropDMG()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, logError);

    const QString configurations = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/DropDMG/Configurations");
    QDir().mkpath(configurations);
    QFile configuration(configurations + QStringLiteral("/On Desktop.plist"));
    QVERIFY(configuration.open(QIODevice::WriteOnly));
    configuration.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>Destination</key><string>desktop</string><key>Format</key><string>UDZO</string>"
                        "</dict></plist>\n");
    configuration.close();
    QProcess dropDMG;
    dropDMG.setStandardInputFile(QProcess::nullDevice());
    dropDMG.start(m_root + QStringLiteral("/Applications/DropDMG.app/Contents/MacOS/DropDMG"));
    QVERIFY(dropDMG.waitForStarted(ProcessTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 QStringLiteral("com.c-command.DropDMG")),
        ProcessTimeoutMs);

    m_context->setDropDMGConfigNames({QStringLiteral("On Desktop")}, true);
    newJob();
    m_job->values().setBox(Box::useDiskImage, true);
    m_job->values().setBox(Box::useDropDMG, true);
    QVERIFY(m_service->loadScenario(scenario));
    const QString app = makeSample({QStringLiteral("app"), parent(), QStringLiteral("Drop")});
    const QByteArray before = treeHash(app);

    submitScripted(app);
    dropDMG.terminate();
    dropDMG.waitForFinished(ProcessTimeoutMs);

    const QString desktop = QDir::homePath() + QStringLiteral("/Desktop");
    if (logError.isEmpty()) {
        const QString folder = parent() + QStringLiteral("/Drop - Notarized");
        QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
        QCOMPARE(m_command->result,
            std::optional<QVariant>(
                QVariant::fromValue(QUrl::fromLocalFile(folder + QStringLiteral("/Drop.dmg")))));
        QVERIFY(!entries(folder).contains(QStringLiteral("Drop.app")));
        QVERIFY(!QFileInfo::exists(desktop + QStringLiteral("/Drop.dmg")));
        QCOMPARE(treeHash(folder + QStringLiteral("/Drop - Unmodified Original/Drop.app")), before);
    } else {
        QCOMPARE(m_command->errorNumber, std::optional(FailureTitles::unnumbered));
        QVERIFY2(logText(*m_job).contains(logError), qPrintable(logText(*m_job)));
        QCOMPARE(
            entries(parent()), (QStringList{QStringLiteral("Drop - Failed"), QStringLiteral("Drop.app")}));
        QVERIFY(!entries(parent() + QStringLiteral("/Drop - Failed")).contains(QStringLiteral("Drop.app")));
        QCOMPARE(treeHash(app), before);
    }
    QDir(desktop).removeRecursively();
}

void TestSubmitSimulator::acceptedWithRemarks_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("summarised");
    QTest::addColumn<QString>("redLine"); // empty: none expected

    QTest::newRow("warnings") << QByteArray(
        R"({"judgingDelaySeconds": 0.3, "acceptedLogIssues": "warnings"})")
                              << true << QStringLiteral("severity: warning");
    QTest::newRow("an empty issues array")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "acceptedLogIssues": "empty"})") << true << QString();
    QTest::newRow("issues null") << QByteArray(R"({"judgingDelaySeconds": 0.3})") << false << QString();
    QTest::newRow("log cannot be fetched")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "logFetchStatus": 404})") << false << QString();
}

void TestSubmitSimulator::acceptedWithRemarks()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, summarised);
    QFETCH(QString, redLine);

    const QString app = makeSample({QStringLiteral("app"), parent(), QStringLiteral("Remarks")});
    QVERIFY(m_service->loadScenario(scenario));
    submitScripted(app);

    QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
    QVERIFY(QFileInfo::exists(parent() + QStringLiteral("/Remarks - Notarized/Remarks.app")));
    const QString log = logText(*m_job);
    QCOMPARE(log.contains(QStringLiteral("Here is a summary of the issues:")), summarised);
    if (!redLine.isEmpty())
        QVERIFY2(log.contains(redLine), qPrintable(log));
    const QString fileLog = logFile(parent() + QStringLiteral("/Remarks - Notarized"));
    QCOMPARE(
        fileLog.contains(QStringLiteral("LogFileURL full contents: ")), !scenario.contains("logFetchStatus"));
    if (scenario.contains("logFetchStatus"))
        QVERIFY2(log.contains(QStringLiteral("was not read")), qPrintable(log));
}

void TestSubmitSimulator::submitThroughThePanelThenSubmitAgain()
{
    const QString app = makeSample({QStringLiteral("app"), parent(), QStringLiteral("Panel")});
    const QByteArray before = treeHash(app);
    m_window->panelAnswer = {QUrl::fromLocalFile(app)};
    m_window->buttonAtOnce = 1; // "Show File"

    m_job->doSubmit();
    QCOMPARE(m_window->panels.size(), 1);
    QCOMPARE(m_window->panels.first().message, SubmitWorkflow::panelMessage);
    QCOMPARE(m_window->panels.first().allowedFileTypes, SubmitWorkflow::submittableTypes);
    QVERIFY(!m_window->panels.first().canChooseDirectories);
    waitUntilIdle();

    const QString folder = parent() + QStringLiteral("/Panel - Notarized");
    QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/Panel.app")), qPrintable(logText(*m_job)));
    QCOMPARE(m_window->sheets.last().title, QStringLiteral("Stapling Successful"));
    QCOMPARE(
        m_window->sheets.last().text, QStringLiteral("The file 'Panel.app' is now ready for distribution."));
    QCOMPARE(m_window->revealed, QStringList{folder + QStringLiteral("/Panel.app")});
    QCOMPARE(m_job->lastAction(), MainWinController::submitAction);

    // The original now sits in the notarized folder: Submit Again copies it back and submits it.
    m_job->doSubmitAgain();
    waitUntilIdle();
    QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/Panel.app")), qPrintable(logText(*m_job)));
    QCOMPARE(treeHash(folder + QStringLiteral("/Panel - Unmodified Original/Panel.app")), before);
    QCOMPARE(m_window->sheets.last().title, QStringLiteral("Stapling Successful"));

    // Gone from both places: the sheet, and nothing to repeat.
    QDir(parent()).removeRecursively();
    QDir().mkpath(parent());
    m_window->buttonAtOnce = 0;
    m_job->doSubmitAgain();
    QCOMPARE(m_window->sheets.last().title, QStringLiteral("File Not Found"));
    QCOMPARE(m_window->sheets.last().text,
        QStringLiteral("The file:\n\n\u2018%1\u2019\n\nhas been moved or deleted.").arg(app));
    QCOMPARE(m_job->lastAction(), MainWinController::noAction);
    QCOMPARE(m_job->statusString(), MainWinController::readyStatus);
}

void TestSubmitSimulator::skippingStaplingEndsAfterTheUpload()
{
    const QString app = makeSample({QStringLiteral("app"), parent(), QStringLiteral("Skip")});
    const QByteArray before = treeHash(app);
    m_command->arguments.insert(QStringLiteral("skippingStapling"), true);

    submitScripted(app);

    const QString folder = parent() + QStringLiteral("/Skip - Submitted");
    QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
    QCOMPARE(m_command->result,
        std::optional<QVariant>(
            QVariant::fromValue(QUrl::fromLocalFile(folder + QStringLiteral("/Skip.app")))));
    const QString uuid = readFile(folder + QLatin1Char('/') + NotaryUpload::requestUUIDFileName);
    QCOMPARE(uuid.size(), 36);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Skip.zip")));
    QCOMPARE(treeHash(app), before);
    QVERIFY(!m_job->isLogFileOpen());
    QVERIFY(!m_job->staplingTimer());
    QVERIFY(!logText(*m_job).contains(QStringLiteral("Awaiting result")));
}

void TestSubmitSimulator::rejectedSubmission()
{
    const QString app = makeSample({QStringLiteral("app"), parent(), QStringLiteral("Bad")});
    const QByteArray before = treeHash(app);
    QVERIFY(m_service->loadScenario(R"({"judgingDelaySeconds": 0.3, "forcedVerdict": "invalid"})"));

    submitScripted(app);

    QCOMPARE(m_command->errorNumber, std::optional(int(FailureTitles::notarizationFailed.errorNumber)));
    const QString folder = parent() + QStringLiteral("/Bad - Failed");
    QCOMPARE(entries(parent()), (QStringList{QStringLiteral("Bad - Failed"), QStringLiteral("Bad.app")}));
    // The signed item and its archive are gone; the UUID file stays for a later look-up.
    QVERIFY(!entries(folder).contains(QStringLiteral("Bad.app")));
    QVERIFY(!entries(folder).contains(QStringLiteral("Bad.zip")));
    QVERIFY(entries(folder).contains(NotaryUpload::requestUUIDFileName));
    // The reply and the log document are both in the failure.
    // Inline in the error text, or in its 'from' part when long.
    const QString detail =
        m_command->errorString.value_or(QString()) + m_command->offendingObject.value_or(QString());
    QVERIFY2(detail.contains(QStringLiteral("Status: invalid")), qPrintable(detail));
    QVERIFY2(detail.contains(QStringLiteral("\"issues\"")), qPrintable(detail));
    QCOMPARE(treeHash(app), before);
}

void TestSubmitSimulator::onlySuccessIsAnnounced_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("announced");
    QTest::newRow("notarized") << QByteArray(R"({"judgingDelaySeconds": 0.3})") << true;
    QTest::newRow("rejected") << QByteArray(R"({"judgingDelaySeconds": 0.3, "forcedVerdict": "invalid"})")
                              << false;
}

// The one notice of the application is the verdict's; a failure posts none.
void TestSubmitSimulator::onlySuccessIsAnnounced()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, announced);
    FakeNotifications notifications;
    QVERIFY(notifications.serve());
    QVERIFY(m_service->loadScenario(scenario));

    submitScripted(makeSample({QStringLiteral("app"), parent(), QStringLiteral("Told")}));

    QCOMPARE(!m_command->errorNumber, announced);
    if (!announced) {
        QTest::qWait(200); // a notice posted by mistake is delivered in this time
        QVERIFY(notifications.notices.isEmpty());
        return;
    }
    QTRY_COMPARE(notifications.notices.size(), 1);
    QCOMPARE(notifications.notices.first().title, QStringLiteral("Notarization Successful"));
    QCOMPARE(notifications.notices.first().text, QStringLiteral("Now stapling the submission"));
}

void TestSubmitSimulator::retries_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<qint64>("limit239");
    QTest::addColumn<bool>("notarized");
    QTest::addColumn<QStringList>("fileLines"); // in the submission log

    const QString base239 = QStringLiteral("Error 239 fetching info: ");
    QTest::newRow("239 three times, then success")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "infoStatus239Count": 3})") << qint64(1000) << true
        << QStringList{QStringLiteral(" Will try again in 30.000000 seconds."),
               QStringLiteral(" Will try again in 60.000000 seconds.")};
    QTest::newRow("239 beyond the limit")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "infoStatus239Count": 10})") << qint64(1) << false
        << QStringList{QStringLiteral(" Will try again in 30.000000 seconds.")};
    // altool's calls: 1 the credential check, 2 the upload, 3 on the status queries.
    const QByteArray failing = R"({"tool": "altool", "call": %1, "status": 5, "stderr": "*** Error: flaky"})";
    QByteArray three = R"({"judgingDelaySeconds": 0.3, "toolFailures": [)";
    QByteArray four = three;
    for (int call = 3; call <= 5; ++call)
        three += QByteArray(failing).replace("%1", QByteArray::number(call)) + (call < 5 ? "," : "]}");
    for (int call = 3; call <= 6; ++call)
        four += QByteArray(failing).replace("%1", QByteArray::number(call)) + (call < 6 ? "," : "]}");
    QTest::newRow("three query errors, then success")
        << three << qint64(1000) << true
        << QStringList{QStringLiteral("Error 5 fetching info: *** Error: flaky Will try again shortly.")};
    QTest::newRow("the fourth query error ends polling")
        << four << qint64(1000) << false << QStringList{QStringLiteral(" Will try again shortly.")};
}

void TestSubmitSimulator::retries()
{
    QFETCH(QByteArray, scenario);
    QFETCH(qint64, limit239);
    QFETCH(bool, notarized);
    QFETCH(QStringList, fileLines);

    const QString app = makeSample({QStringLiteral("app"), parent(), QStringLiteral("Retry")});
    const QByteArray before = treeHash(app);
    QVERIFY(m_service->loadScenario(scenario));
    m_defaults->store.setValue(SettingsKeys::prefRetryLimitFor239Failure, limit239);

    submitScripted(app);

    const QString folder =
        parent() + (notarized ? QStringLiteral("/Retry - Notarized") : QStringLiteral("/Retry - Submitted"));
    QVERIFY2(
        QFileInfo::exists(folder), qPrintable(entries(parent()).join(QLatin1Char(',')) + logText(*m_job)));
    const QString fileLog = logFile(folder);
    for (const QString &line : fileLines)
        QVERIFY2(fileLog.contains(line), qPrintable(line));
    if (notarized) {
        QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
        QCOMPARE(treeHash(folder + QStringLiteral("/Retry - Unmodified Original/Retry.app")), before);
    } else {
        QCOMPARE(m_command->errorNumber, std::optional(int(FailureTitles::failedToRetrieveInfo.errorNumber)));
        // Given up: the signed item stays for a later Staple Only.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Retry.app")));
        QCOMPARE(treeHash(app), before);
    }
    if (limit239 == 1)
        QVERIFY(
            logText(*m_job).contains(QStringLiteral("Kestrane will keep polling for about 1 more minutes.")));
}

void TestSubmitSimulator::credentialsRefused_data()
{
    QTest::addColumn<QString>("keychain");
    QTest::addColumn<QString>("text");
    QTest::newRow("no such keychain item")
        << QStringLiteral("missing-item")
        << QStringLiteral("Invalid Apple ID, or invalid key for app-specific password in login keychain.");
    QTest::newRow("wrong team") << keychainItem
                                << QStringLiteral("Unknown problem using altool. Check that the app-specific "
                                                  "pasword, Apple ID, and team provider name are correct.");
}

void TestSubmitSimulator::credentialsRefused()
{
    QFETCH(QString, keychain);
    QFETCH(QString, text);
    const QString app = makeSample({QStringLiteral("app"), parent(), QStringLiteral("Creds")});
    m_job->values().setText(TextRole::appPassField, keychain + QStringLiteral("  "));
    if (keychain == keychainItem)
        m_job->values().setText(TextRole::providerNameField, QStringLiteral("NoSuchTeam"));

    submitScripted(app);

    QCOMPARE(m_command->errorNumber, std::optional(int(FailureTitles::cannotContinue.errorNumber)));
    QCOMPARE(m_command->errorString, std::optional(QStringLiteral("Cannot Continue: ") + text));
    // No working folder was made.
    QCOMPARE(entries(parent()), QStringList{QStringLiteral("Creds.app")});
}

void TestSubmitSimulator::mainThreadChecks_data()
{
    QTest::addColumn<QString>("appleID");
    QTest::addColumn<QString>("keychain");
    QTest::addColumn<bool>("withIdentity");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("focused");

    QTest::newRow("Apple ID of two characters")
        << QStringLiteral("ab ") << keychainItem << true << QStringLiteral("app") << 1100
        << QStringLiteral("appleIDField");
    QTest::newRow("keychain item of one character")
        << appleID << QStringLiteral(" k ") << true << QStringLiteral("app") << 1101
        << QStringLiteral("appPassField");
    QTest::newRow("no identity") << appleID << keychainItem << false << QStringLiteral("app") << 1102
                                 << QString();
    QTest::newRow("package without installer identity")
        << appleID << keychainItem << true << QStringLiteral("pkg") << FailureTitles::unnumbered << QString();
}

void TestSubmitSimulator::mainThreadChecks()
{
    QFETCH(QString, appleID);
    QFETCH(QString, keychain);
    QFETCH(bool, withIdentity);
    QFETCH(QString, kind);
    QFETCH(int, errorNumber);
    QFETCH(QString, focused);

    const QString item = kind == QLatin1String("pkg")
        ? makeSample({QStringLiteral("pkg"), parent(), QStringLiteral("Check")})
        : makeSample({QStringLiteral("app"), parent(), QStringLiteral("Check")});
    m_job->values().setText(TextRole::appleIDField, appleID);
    m_job->values().setText(TextRole::appPassField, keychain);
    if (!withIdentity)
        m_job->values().setList(
            ListRole::identitiesPopupItems, {QStringLiteral("No Developer ID identities found")});
    m_context->setInstallerIdentities({});

    m_job->setCurrentCommand(m_command);
    m_job->setSuppressDialogs(true);
    m_job->scriptedSubmit(QUrl::fromLocalFile(item));

    QCOMPARE(m_command->answers, 1);
    QCOMPARE(m_command->errorNumber, std::optional(errorNumber));
    QCOMPARE(m_window->beeps, 1);
    QCOMPARE(m_window->focused, focused.isEmpty() ? QStringList() : QStringList{focused});
    QCOMPARE(m_job->runningBackgroundTasks(), 0);
    QCOMPARE(entries(parent()), QStringList{QFileInfo(item).fileName()});
    QCOMPARE(m_job->lastAction(), MainWinController::submitAction);
}

void TestSubmitSimulator::cancels_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("cancelWhenLogged");
    // Loaded once that line is logged, so that only later tool runs are slowed.
    QTest::addColumn<QByteArray>("lateScenario");
    QTest::addColumn<double>("pollingDelay");
    QTest::addColumn<bool>("closeWindow");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folder"); // what the parent holds beside the item afterwards

    const QString uploadText = QStringLiteral("Uploading of the app may not have been completed.");
    const QString waitingText =
        QStringLiteral("The app has been uploaded, but notarizing has not been confirmed. Once you get a "
                       "confirmation email on "
                       "your Apple ID email account, you can staple the app using the Staple Only button.");
    const QString closedText = QStringLiteral("The window was closed while the job was running.");
    const QByteArray slowAltool = R"({"judgingDelaySeconds": 0.3, "toolDelays": {"altool": 60}})";
    QTest::newRow("while checking credentials")
        << QByteArray(R"({"toolDelays": {"altool": 60}})") << QStringLiteral("Checking if Apple ID")
        << QByteArray() << 30.0 << false << uploadText << QString();
    QTest::newRow("while signing") << QByteArray(R"({"toolDelays": {"codesign": 60}})")
                                   << QStringLiteral("Creating working copy") << QByteArray() << 30.0 << false
                                   << uploadText << QStringLiteral("Cancel - Failed");
    QTest::newRow("while uploading, window closed")
        << QByteArray(R"({"judgingDelaySeconds": 0.3})") << QStringLiteral("Creating working copy")
        << slowAltool << 30.0 << true << closedText << QStringLiteral("Cancel - Failed");
    QTest::newRow("while waiting") << QByteArray(R"({"judgingDelaySeconds": 0.3})")
                                   << QStringLiteral("Checking for the result") << QByteArray() << 30.0
                                   << false << waitingText << QStringLiteral("Cancel - Submitted");
    QTest::newRow("while querying") << QByteArray(R"({"judgingDelaySeconds": 0.3})")
                                    << QStringLiteral("Checking for the result") << slowAltool << 0.2 << false
                                    << waitingText << QStringLiteral("Cancel - Submitted");
}

void TestSubmitSimulator::cancels()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, cancelWhenLogged);
    QFETCH(QByteArray, lateScenario);
    QFETCH(double, pollingDelay);
    QFETCH(bool, closeWindow);
    QFETCH(QString, text);
    QFETCH(QString, folder);

    const QString app = makeSample({QStringLiteral("app"), parent(), QStringLiteral("Cancel")});
    const QByteArray before = treeHash(app);
    QVERIFY(m_service->loadScenario(scenario));
    m_job->setPollingDelayForTests(pollingDelay);
    m_job->setCurrentCommand(m_command);
    m_job->setSuppressDialogs(true);
    m_job->scriptedSubmit(QUrl::fromLocalFile(app));
    QTRY_VERIFY_WITH_TIMEOUT(logText(*m_job).contains(cancelWhenLogged), RunTimeoutMs);
    if (!lateScenario.isEmpty())
        QVERIFY(m_service->loadScenario(lateScenario));
    if (closeWindow) {
        QTRY_VERIFY_WITH_TIMEOUT(
            logText(*m_job).contains(QStringLiteral("Uploading file to Apple")), RunTimeoutMs);
        QTest::qWait(1000); // altool has started and sleeps
        m_job->abandonForClose();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_job->canCancel(), RunTimeoutMs);
        if (pollingDelay < 1)
            QTest::qWait(2000); // the next query has started and sleeps
        m_job->doCancel();
    }

    QCOMPARE(m_command->errorNumber, std::optional(int(FailureTitles::processCancelled.errorNumber)));
    QCOMPARE(m_command->errorString, std::optional(QStringLiteral("Process Cancelled: ") + text));
    QVERIFY(!m_job->staplingTimer());
    // The tool ended well before its delay; nothing more comes of the run.
    QTRY_COMPARE_WITH_TIMEOUT(m_job->runningBackgroundTasks(), 0, 30000);
    QTest::qWait(500);
    QCOMPARE(m_command->answers, 1);
    // No tool of the root is left running (the notary service lives in sim/).
    QCOMPARE(QProcess::execute(QStringLiteral("pgrep"),
                 {QStringLiteral("-f"),
                     QRegularExpression::escape(m_root) + QStringLiteral("/(usr|Applications)/")}),
        1);
    QVERIFY(!m_job->staplingTimer());
    QCOMPARE(m_job->statusString(), MainWinController::readyStatus);
    QStringList expected{QStringLiteral("Cancel.app")};
    if (!folder.isEmpty())
        expected.prepend(folder);
    QCOMPARE(entries(parent()), expected);
    QCOMPARE(treeHash(app), before);

    // The next submission of the same job runs normally.
    QVERIFY(m_service->loadScenario(R"({"judgingDelaySeconds": 0.3})"));
    m_job->setPollingDelayForTests(TestPollingDelay);
    m_command = std::make_shared<FakeScriptCommand>();
    submitScripted(app);
    QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
    QVERIFY(QFileInfo::exists(parent() + QStringLiteral("/Cancel - Notarized/Cancel.app")));
}

void TestSubmitSimulator::uploadWithoutRequestUUIDKeepsTheSignedItem()
{
    const QString app = makeSample({QStringLiteral("app"), parent(), QStringLiteral("Lost")});
    const QByteArray before = treeHash(app);
    // altool exits 0 but its answer is not a property list.
    QVERIFY(m_service->loadScenario(
        R"({"toolFailures": [{"tool": "altool", "call": 2, "status": 0, "stderr": "garbled"}]})"));

    submitScripted(app);

    QCOMPARE(m_command->errorNumber, std::optional(int(FailureTitles::noRequestUUIDReturned.errorNumber)));
    const QString folder = parent() + QStringLiteral("/Lost - Working");
    QVERIFY2(
        QFileInfo::exists(folder + QStringLiteral("/Lost.app")), qPrintable(entries(parent()).join(',')));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Lost.zip")));
    QVERIFY(logText(*m_job).contains(QStringLiteral("the upload may have reached Apple")));
    QCOMPARE(treeHash(app), before);
}

QTEST_GUILESS_MAIN(TestSubmitSimulator)
#include "tst_submit_simulator.moc"
