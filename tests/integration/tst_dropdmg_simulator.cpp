// A submission whose disk image DropDMG makes, against an installed simulator root and the
// simulated DropDMG on the test's bus: the image notarized in place of the bundle, and DropDMG's
// failures and answers that name no image. The user's item is checked unchanged in every case.
#include "NotaryJobFixture.h"
#include "TreeHash.h"
#include "job/WindowValues.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// Runs one submission per data row, each on a job made afresh by init(). A row's scenario decides
// how the simulated DropDMG answers, and its logError decides which set of checks applies: empty
// means a notarized image, anything else a failed run whose log holds that text. DropDMG itself is
// started and ended within the row, so no row depends on the process of another.
class TestDropDMGSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dropDMG_data();
    void dropDMG();

private:
    NotaryJobFixture m_fixture;
};

void TestDropDMGSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

void TestDropDMGSimulator::init()
{
    QVERIFY(m_fixture.newSubmissionJob());
}

void TestDropDMGSimulator::cleanup()
{
    m_fixture.tearDown();
}

void TestDropDMGSimulator::dropDMG_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("logError"); // empty: notarized

    QTest::newRow("image saved on the desktop") << QByteArray(R"({"judgingDelaySeconds": 0.3})") << QString();
    QTest::newRow("DropDMG fails")
        << QByteArray(R"({"dropdmgFailCreate": true})")
        << QStringLiteral("Error creating disk image with DropDMG: DropDMG could not create the disk image");
    // This answer and the next are expected to end in the same words, whereas the failure above is
    // logged with its reason after the colon.
    QTest::newRow("an answer that is no image")
        << QByteArray(R"({"dropdmgCreateResult": "folder"})")
        << QStringLiteral("Unknown error creating disk image with DropDMG");
    QTest::newRow("an answer naming no file")
        << QByteArray(R"({"dropdmgCreateResult": "missing"})")
        << QStringLiteral("Unknown error creating disk image with DropDMG");
}

void TestDropDMGSimulator::dropDMG()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, logError);

    const QString configurations = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/DropDMG/Configurations");
    QDir().mkpath(configurations);
    // The file's base name is the configuration's name, and it has to match the "On Desktop" given
    // to the context and the popup below. Its destination is the desktop, not the job's folder, so
    // the success case also shows that the image is fetched from there.
    QFile configuration(configurations + QStringLiteral("/On Desktop.plist"));
    QVERIFY(configuration.open(QIODevice::WriteOnly));
    configuration.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>Destination</key><string>desktop</string><key>Format</key><string>UDZO</string>"
                        "</dict></plist>\n");
    // Closing writes out what QFile still buffers, so the configuration is complete on disk before
    // DropDMG starts.
    configuration.close();
    QProcess dropDMG;
    // With the null device as input the child reads end of file at once instead of holding a pipe
    // from the test.
    dropDMG.setStandardInputFile(QProcess::nullDevice());
    dropDMG.start(m_fixture.root() + QStringLiteral("/Applications/DropDMG.app/Contents/MacOS/DropDMG"));
    QVERIFY(dropDMG.waitForStarted(NotaryJobFixture::runTimeoutMs));
    // A started process hasn't necessarily claimed its name yet. Submitting before the name is
    // registered could find no DropDMG to talk to.
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 QStringLiteral("com.c-command.DropDMG")),
        NotaryJobFixture::runTimeoutMs);

    m_fixture.context->setDropDMGConfigNames({QStringLiteral("On Desktop")}, true);
    m_fixture.job->values().setText(TextRole::dropDMGConfigsPopupTitle, QStringLiteral("On Desktop"));
    m_fixture.job->values().setBox(Box::useDiskImage, true);
    m_fixture.job->values().setBox(Box::useDropDMG, true);
    QVERIFY(m_fixture.service->loadScenario(scenario));
    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Drop"));
    const QByteArray before = treeHash(app);

    // True means that the script was answered, not that the run succeeded: the failing rows pass
    // this check as well. The outcome is read from the command afterwards.
    QVERIFY(m_fixture.submitScripted(app));
    // Ended before the outcome is judged, because a failing check returns from the function at
    // once.
    dropDMG.terminate();
    dropDMG.waitForFinished(NotaryJobFixture::runTimeoutMs);

    const QString desktop = QDir::homePath() + QStringLiteral("/Desktop");
    if (logError.isEmpty()) {
        const QString folder = m_fixture.items() + QStringLiteral("/Drop - Notarized");
        QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
        // The script receives the file URL of the image, not of the bundle it submitted.
        QCOMPARE(m_fixture.command->result,
            std::optional<QVariant>(
                QVariant::fromValue(QUrl::fromLocalFile(folder + QStringLiteral("/Drop.dmg")))));
        QVERIFY(!NotaryJobFixture::entries(folder).contains(QStringLiteral("Drop.app")));
        // The image was moved, not copied: none stays on the desktop.
        QVERIFY(!QFileInfo::exists(desktop + QStringLiteral("/Drop.dmg")));
        // After success the user's bundle is found inside the result folder, under "Drop -
        // Unmodified Original"; after a failure it is still at its first path, which is why the
        // other branch hashes app itself.
        QCOMPARE(treeHash(folder + QStringLiteral("/Drop - Unmodified Original/Drop.app")), before);
    } else {
        // The failing rows share this number, so only the log text tells a refusal by DropDMG from
        // an unusable answer.
        QCOMPARE(m_fixture.command->errorNumber, std::optional(FailureTitles::unnumbered));
        QVERIFY2(m_fixture.log().contains(logError), qPrintable(m_fixture.log()));
        // Comparing the whole list also proves that no working folder or stray image is left
        // beside the item.
        QCOMPARE(NotaryJobFixture::entries(m_fixture.items()),
            (QStringList{QStringLiteral("Drop - Failed"), QStringLiteral("Drop.app")}));
        QVERIFY(!NotaryJobFixture::entries(m_fixture.items() + QStringLiteral("/Drop - Failed"))
                     .contains(QStringLiteral("Drop.app")));
        QCOMPARE(treeHash(app), before);
    }
    // Removes the whole Desktop folder under the current home, so that an image from one row can't
    // be mistaken for the result of the next.
    QDir(desktop).removeRecursively();
}

// No widgets are involved, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestDropDMGSimulator)
#include "tst_dropdmg_simulator.moc"
