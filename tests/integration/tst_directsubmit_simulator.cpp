// An item opened with the application prepares its window for submission; Return in a credential
// field submits it, against an installed simulator root, through the real window offscreen.
#include "ManualClock.h"
#include "PanelRecorder.h"
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "app/AppDelegate.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"
#include "platform/Defaults.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Both limits are in milliseconds: a whole run of the job may take three minutes, while a helper
// process, the launch or a bus name's disappearance gets one minute.
constexpr int RunTimeoutMs = 180000;
constexpr int ProcessTimeoutMs = 60000;
const QString xcodeName = QStringLiteral("com.apple.dt.Xcode");

// Ends the Xcode stand-in the launch started.
void endXcode()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid = bus->servicePid(xcodeName);
    // The test for zero matters because kill() with pid 0 signals the caller's whole process
    // group, this test included. When nobody owns the name the reply is invalid, so nothing is
    // signalled and the wait below ends at once.
    if (pid.isValid() && pid.value() != 0)
        ::kill(pid_t(pid.value()), SIGTERM);
    QVERIFY(QTest::qWaitFor([bus] { return !bus->isServiceRegistered(xcodeName); }, ProcessTimeoutMs));
}

} // namespace

class TestDirectSubmitSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void preparedWindowSubmitsWithReturn();

private:
    // Declared before the service, so destroyed after it: the service object goes while the root
    // it was started from still exists.
    QTemporaryDir m_rootDir;
    QString m_root;
    std::unique_ptr<SimulatorService> m_service;
};

void TestDirectSubmitSimulator::initTestCase()
{
    m_root = m_rootDir.filePath(QStringLiteral("root"));
    QString error;
    // A failed check here makes Qt Test skip the test functions, so they can rely on the root and
    // the service without checking either.
    QVERIFY2(installSimulator(m_root, &error), qPrintable(error));
    useSimulatorRoot(m_root);
    m_service = std::make_unique<SimulatorService>(m_root);
    QVERIFY2(m_service->start(), qPrintable(m_service->error()));
    QVERIFY(m_service->loadScenario(R"({"judgingDelaySeconds": 0.3})"));
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

void TestDirectSubmitSimulator::preparedWindowSubmitsWithReturn()
{
    QTemporaryDir work;
    QProcess sample;
    sample.start(m_root + QStringLiteral("/sim/bin/make-sample"),
        {QStringLiteral("app"), work.path(), QStringLiteral("Opened")});
    QVERIFY(sample.waitForFinished(ProcessTimeoutMs));
    const QString app = QString::fromUtf8(sample.readAllStandardOutput()).trimmed();
    const QByteArray before = treeHash(app);

    QTemporaryDir defaultsDir;
    Defaults defaults(defaultsDir.filePath(QStringLiteral("defaults.plist")));
    PanelRecorder panels;
    ManualClock clock; // outlives the job
    // The modifier source returns no keys, so whatever is held on the real keyboard cannot
    // influence the launch.
    auto delegate = std::make_unique<AppDelegate>(defaults, [] { return Qt::KeyboardModifiers(); });
    delegate->applicationWillFinishLaunching();
    // The item is handed over between the two launch calls, as for an application started by
    // opening a file. The ready status awaited below marks the end of the launch.
    delegate->openFiles({app});
    delegate->applicationDidFinishLaunching();
    QTRY_COMPARE_WITH_TIMEOUT(delegate->statusString(), AppDelegate::readyStatus, ProcessTimeoutMs);

    JobContext *job = TestJobs::asJob(delegate->windows().allControllers().value(0));
    QVERIFY(job);
    JobWindowWidget *window = delegate->windows().windowOf(TestJobs::asDocument(job));
    window->show();
    QCOMPARE(job->statusString(), JobContext::interactingStatus);
    auto *submit = window->findChild<QPushButton *>(QStringLiteral("submitAppButton"));
    auto *cancel = window->findChild<QPushButton *>(QStringLiteral("stapleOnlyButton"));
    // While the window is prepared, its two ordinary buttons serve the mode under other titles:
    // the one that submits reads "Submit Now" and the one for stapling only acts as "Cancel".
    QCOMPARE(submit->text(), QStringLiteral("&Submit Now"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel (&T)"));
    // Replaced before Return is pressed, so that the run's waits for a verdict go to the manual
    // clock and take no real time.
    TestJobs::setClock(*job, clock);

    auto *appleID = window->findChild<QLineEdit *>(QStringLiteral("appleIDField"));
    auto *keychain = window->findChild<QLineEdit *>(QStringLiteral("appPassField"));
    QTest::keyClicks(appleID, QStringLiteral("jane@example.com"));
    QTest::keyClicks(keychain, QStringLiteral("notary-password"));
    // Queued before the key press, so the answer is ready whenever the run asks for it.
    panels.answerButtons({0}); // "OK" on the success sheet
    QTest::keyClick(keychain, Qt::Key_Return);

    // Leaving the mode gave the buttons back before the run began.
    QCOMPARE(submit->text(), QStringLiteral("&Submit…"));
    QCOMPARE(cancel->text(), QStringLiteral("S&taple Only…"));
    const QString stapled = work.path() + QStringLiteral("/Opened - Notarized/Opened.app");
    // The stapled item can exist before the run has finished its work, so the status and the busy
    // flag must agree too. The macro keeps the event loop turning, which the run needs to advance.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo::exists(stapled) && job->statusString() == JobContext::readyStatus && !job->isBusy(),
        RunTimeoutMs);
    // Waiting for a request first also protects last(), which must not be called on an empty list.
    QTRY_VERIFY_WITH_TIMEOUT(!panels.requests.isEmpty(), RunTimeoutMs);
    QCOMPARE(panels.requests.last().title, QStringLiteral("Stapling Successful"));
    QCOMPARE(
        treeHash(work.path() + QStringLiteral("/Opened - Notarized/Opened - Unmodified Original/Opened.app")),
        before);

    // Teardown happens in this order while the clock, the defaults and the panel recorder are
    // still alive. Objects passed to deleteLater() would otherwise wait for an event loop that
    // this function doesn't return to in time, so their deletion is forced here for all receivers.
    delegate->applicationWillTerminate();
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    endXcode();
}

// The full main is needed here, since widgets can't be created without a QApplication.
QTEST_MAIN(TestDirectSubmitSimulator)
#include "tst_directsubmit_simulator.moc"
