// Cancelling a submission against an installed simulator root at each stage (the credential
// check, signing, the upload with the window closed, the wait and the status query): the
// script's answer, what is left in the item's folder, no tool left running, the user's item
// unchanged, and the same job submitting normally afterwards.
#include "NotaryJobFixture.h"
#include "TestJobs.h"
#include "TreeHash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

class TestCancelsSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancels_data();
    void cancels();

private:
    NotaryJobFixture m_fixture;
};

void TestCancelsSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
}

void TestCancelsSimulator::init()
{
    QVERIFY(m_fixture.newSubmissionJob());
}

void TestCancelsSimulator::cleanup()
{
    m_fixture.tearDown();
}

void TestCancelsSimulator::cancels_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("cancelWhenLogged");
    // Loaded once that line is logged, so that only later tool runs are slowed.
    QTest::addColumn<QByteArray>("lateScenario");
    // The clock holds the first wait for the verdict: the cancel comes while it is held, or once
    // it has been released and its status query has begun ("held", "released"; empty: no hold).
    QTest::addColumn<QString>("wait");
    // The tool that is running when the cancel comes (a pattern of its command line), if any.
    QTest::addColumn<QString>("runningTool");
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
    const QByteArray judged = R"({"judgingDelaySeconds": 0.3})";
    QTest::newRow("while checking credentials")
        << QByteArray(R"({"toolDelays": {"altool": 60}})") << QStringLiteral("Checking if Apple ID")
        << QByteArray() << QString() << QStringLiteral("altool") << false << uploadText << QString();
    QTest::newRow("while signing") << QByteArray(R"({"toolDelays": {"codesign": 60}})")
                                   << QStringLiteral("Creating working copy") << QByteArray() << QString()
                                   << QStringLiteral("codesign") << false << uploadText
                                   << QStringLiteral("Cancel - Failed");
    // The upload (altool's call on the zip archive) is held from the start, so the window closes
    // while it certainly runs, however fast the stages before it went.
    const QByteArray heldUpload = R"({"judgingDelaySeconds": 0.3, "toolHolds": [{"tool": "altool", )"
                                  R"("pathPattern": "*.zip", "releaseFile": ")"
        + m_fixture.service->stateFolder().toUtf8() + R"(/never-released"}]})";
    QTest::newRow("while uploading, window closed")
        << heldUpload << QStringLiteral("Creating working copy") << QByteArray() << QString()
        << QStringLiteral("altool.* --notarize-app") << true << closedText
        << QStringLiteral("Cancel - Failed");
    QTest::newRow("while waiting") << judged << QStringLiteral("Checking for the result") << QByteArray()
                                   << QStringLiteral("held") << QString() << false << waitingText
                                   << QStringLiteral("Cancel - Submitted");
    QTest::newRow("while querying") << judged << QStringLiteral("Checking for the result") << slowAltool
                                    << QStringLiteral("released") << QString() << false << waitingText
                                    << QStringLiteral("Cancel - Submitted");
}

void TestCancelsSimulator::cancels()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, cancelWhenLogged);
    QFETCH(QByteArray, lateScenario);
    QFETCH(QString, wait);
    QFETCH(QString, runningTool);
    QFETCH(bool, closeWindow);
    QFETCH(QString, text);
    QFETCH(QString, folder);

    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Cancel"));
    const QByteArray before = treeHash(app);
    QVERIFY(m_fixture.service->loadScenario(scenario));
    ManualClock &clock = *m_fixture.clock;
    if (!wait.isEmpty())
        clock.hold();
    m_fixture.job->setCurrentCommand(m_fixture.command);
    m_fixture.job->setSuppressDialogs(true);
    TestJobs::scriptedSubmit(*m_fixture.job, QUrl::fromLocalFile(app));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.log().contains(cancelWhenLogged), NotaryJobFixture::runTimeoutMs);
    if (!wait.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(clock.isHoldingAWait(), NotaryJobFixture::runTimeoutMs);
    if (!lateScenario.isEmpty())
        QVERIFY(m_fixture.service->loadScenario(lateScenario));
    if (wait == QLatin1String("released")) {
        // The query starts under the late scenario; the pass runs once the timer has gone.
        clock.release();
        QTRY_VERIFY_WITH_TIMEOUT(!TestJobs::staplingTimer(*m_fixture.job), NotaryJobFixture::runTimeoutMs);
    }
    if (!runningTool.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(m_fixture.isToolRunning(runningTool),
            qPrintable(m_fixture.runningTools().join(QLatin1Char('\n'))), NotaryJobFixture::runTimeoutMs);
    if (closeWindow) {
        TestJobs::abandonForClose(*m_fixture.job);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture.job->canCancel(), NotaryJobFixture::runTimeoutMs);
        TestJobs::doCancel(*m_fixture.job);
    }

    QCOMPARE(m_fixture.command->errorNumber, std::optional(int(FailureTitles::processCancelled.errorNumber)));
    QCOMPARE(m_fixture.command->errorString, std::optional(QStringLiteral("Process Cancelled: ") + text));
    QVERIFY(!TestJobs::staplingTimer(*m_fixture.job));
    // The tool ended well before its delay; nothing more comes of the run: no second answer, no
    // further wait, no tool of the root left running (the notary service lives in sim/).
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.job->runningBackgroundTasks(), 0, 30000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_fixture.command->answers, 1);
    QCOMPARE(clock.timers().size(), wait.isEmpty() ? 0 : 1);
    QCOMPARE(m_fixture.runningTools(), QStringList());
    QVERIFY(!TestJobs::staplingTimer(*m_fixture.job));
    QCOMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
    QStringList expected{QStringLiteral("Cancel.app")};
    if (!folder.isEmpty())
        expected.prepend(folder);
    QCOMPARE(NotaryJobFixture::entries(m_fixture.items()), expected);
    QCOMPARE(treeHash(app), before);

    // The next submission of the same job runs normally.
    QVERIFY(m_fixture.service->loadScenario(R"({"judgingDelaySeconds": 0.3})"));
    clock.release();
    m_fixture.command = std::make_shared<FakeScriptCommand>();
    QVERIFY(m_fixture.submitScripted(app));
    QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
    QVERIFY(QFileInfo::exists(m_fixture.items() + QStringLiteral("/Cancel - Notarized/Cancel.app")));
}

QTEST_GUILESS_MAIN(TestCancelsSimulator)
#include "tst_cancels_simulator.moc"
