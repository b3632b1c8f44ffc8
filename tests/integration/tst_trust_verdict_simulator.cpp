// The verdict checked before stapling: the notary log must name the uploaded archive's sha256 and
// every slice of the ticket must be the working copy's, read with codesign -d; warnings fail the
// job only when the setting asks; Gatekeeper assesses the stapled item. A mismatch keeps the item
// unstapled in its Submitted folder.
#include "TrustJobFixture.h"
#include "job/SubmissionLedger.h"
#include "job/TrustSettings.h"
#include "job/VerdictCheck.h"

class TestTrustVerdictSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    }
    void cleanup() { m_fixture.tearDown(); }

    void verdictChecked_data();
    void verdictChecked();
    void itemResignedWhileWaiting();
    void cdhashLine();

private:
    TrustJobFixture m_fixture;
};

void TestTrustVerdictSimulator::verdictChecked_data()
{
    QTest::addColumn<QString>("kind"); // of the sample submitted
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("warningsFail");
    QTest::addColumn<int>("errorNumber"); // 0: notarized
    QTest::addColumn<QString>("text"); // in the script's error text, or in the log when notarized
    QTest::addColumn<bool>("stapled");
    QTest::addColumn<QString>("client"); // the notary service's way in

    const QString altool = QStringLiteral("altool");
    const QString api = QStringLiteral("api");
    const QString app = QStringLiteral("app");
    const QString dmg = QStringLiteral("dmg");
    const QString pkg = QStringLiteral("pkg");
    const QString differs =
        QStringLiteral("the item was changed after the upload, or is not the one notarized.");
    // The sample application has nine signed slices; a signed image or package adds its own
    // signature and its stapling hash (the same cdhash).
    QTest::newRow("log and ticket match")
        << app << QByteArray("{}") << false << 0 << QStringLiteral("(9 slices checked)") << false << altool;
    QTest::newRow("another archive's sha256")
        << app << QByteArray(R"({"logMismatch": "sha256"})") << false << 1554
        << QStringLiteral("Notarized Archive Differs: Apple notarized a file whose SHA-256 is ") << false
        << altool;
    QTest::newRow("a slice the working copy does not have")
        << app << QByteArray(R"({"logMismatch": "cdhash"})") << false << 1555 << differs << false << altool;
    QTest::newRow("warnings pass by default") << app << QByteArray(R"({"acceptedLogIssues": "warnings"})")
                                              << false << 0 << QString() << false << altool;
    QTest::newRow("warnings fail when set")
        << app << QByteArray(R"({"acceptedLogIssues": "warnings"})") << true << 1556
        << QStringLiteral("with warnings (see the log)") << false << altool;
    QTest::newRow("Gatekeeper rejects the stapled item")
        << app << QByteArray(R"({"toolFailures": [{"tool": "spctl", "status": 3, "stderr": "rejected"}]})")
        << false << 1112
        << QStringLiteral("Error Verifying Signing: Error 3 in spctl codesign verification: rejected") << true
        << altool;
    // Inside a disk image: the image is attached read-only, each slice read there, and detached.
    QTest::newRow("image: the code inside matches")
        << dmg << QByteArray("{}") << false << 0 << QStringLiteral("(11 slices checked)") << false << altool;
    QTest::newRow("image: a slice inside differs")
        << dmg << QByteArray(R"({"logMismatch": "cdhash"})") << false << 1555 << differs << false << altool;
    QTest::newRow("image: Gatekeeper rejects the application inside")
        << dmg << QByteArray(R"({"toolFailures": [{"tool": "spctl", "pathPattern": "*/Volumes/*", "status": 3,
            "stderr": "Trusted.app: rejected"}]})")
        << false << 1112 << QStringLiteral("Error 3 in spctl codesign verification: Trusted.app: rejected")
        << true << altool;
    QTest::newRow("image: cannot be attached to check it")
        << dmg
        << QByteArray(
               R"({"toolFailures": [{"tool": "hdiutil", "pathPattern": "*/Trusted - Submitted/Trusted.dmg",
            "status": 1, "stderr": "hdiutil: attach failed - Resource busy"}]})")
        << false << 1557 << QStringLiteral("hdiutil: attach failed - Resource busy") << false << altool;
    // Inside a flat package: its payload laid out by pkgutil, each slice read there.
    QTest::newRow("package: the code inside matches")
        << pkg << QByteArray("{}") << false << 0 << QStringLiteral("(11 slices checked)") << false << altool;
    QTest::newRow("package: a slice inside differs")
        << pkg << QByteArray(R"({"logMismatch": "cdhash"})") << false << 1555 << differs << false << altool;
    // The Notary REST API's log is the same document: the same checks apply to it.
    QTest::newRow("REST: another archive's sha256")
        << app << QByteArray(R"({"logMismatch": "sha256"})") << false << 1554
        << QStringLiteral("Notarized Archive Differs: Apple notarized a file whose SHA-256 is ") << false
        << api;
    QTest::newRow("REST: image: the code inside matches")
        << dmg << QByteArray("{}") << false << 0 << QStringLiteral("(11 slices checked)") << false << api;
    QTest::newRow("REST: package: a slice inside differs")
        << pkg << QByteArray(R"({"logMismatch": "cdhash"})") << false << 1555 << differs << false << api;
}

void TestTrustVerdictSimulator::verdictChecked()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, scenario);
    QFETCH(bool, warningsFail);
    QFETCH(int, errorNumber);
    QFETCH(QString, text);
    QFETCH(bool, stapled);
    QFETCH(QString, client);
    const QString dmg = QStringLiteral("dmg");

    scenario.insert(1, R"("judgingDelaySeconds": 0)" + QByteArray(scenario.size() > 2 ? ", " : ""));
    QVERIFY(m_fixture.newJob(scenario, kind));
    if (client == QLatin1String("api"))
        m_fixture.notary.useNotaryApi();
    m_fixture.notary.defaults->store.setValue(TrustSettings::notaryWarningsFail, warningsFail);
    QVERIFY(m_fixture.submit());

    // The submission went the row's way.
    QCOMPARE(SubmissionLedger().entries()->constLast().client, client);
    // Whatever the ending, no volume stays attached and no scratch copy stays behind.
    QCOMPARE(m_fixture.notary.uploadsLeftOpen(), QStringList());
    if (errorNumber == 0) {
        QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
        QVERIFY(m_fixture.log().contains(QStringLiteral("The ticket's code matches the working copy (")));
        QVERIFY2(m_fixture.log().contains(text), qPrintable(m_fixture.log()));
        // After stapling an image, Gatekeeper sees what it holds as well.
        QCOMPARE(m_fixture.log().contains(QStringLiteral("Assessing 'Trusted.app' inside the disk image...")),
            kind == dmg);
        QCOMPARE(m_fixture.parentEntries(), QStringList{QStringLiteral("Trusted - Notarized")});
        return;
    }
    QCOMPARE(m_fixture.command->errorNumber, std::optional<int>(errorNumber));
    QVERIFY2(m_fixture.command->errorString->contains(text), qPrintable(*m_fixture.command->errorString));
    QCOMPARE(m_fixture.log().contains(QStringLiteral("Stapling succeeded.")), stapled);
    // Not ready to ship: the signed item stays for a look, beside the untouched original.
    const QString name = QStringLiteral("Trusted.") + kind;
    QCOMPARE(m_fixture.parentEntries(), (QStringList{QStringLiteral("Trusted - Submitted"), name}));
    QVERIFY(QFileInfo::exists(m_fixture.folder(QStringLiteral("Submitted")) + QLatin1Char('/') + name));
    QCOMPARE(treeHash(m_fixture.item), m_fixture.itemHash);
}

// No switch of the log here: the working copy itself is signed again (without the hardened runtime)
// while the job waits for the verdict, as a build script might, so its code is no longer what
// Apple notarized.
void TestTrustVerdictSimulator::itemResignedWhileWaiting()
{
    QVERIFY(m_fixture.newJob(R"({"judgingDelaySeconds": 0})", QStringLiteral("app")));
    const QString copy = m_fixture.folder(QStringLiteral("Submitted")) + QStringLiteral("/Trusted.app");
    int resigned = -1;
    QVERIFY(m_fixture.submitActingAtEachWait([&](std::chrono::milliseconds) {
        if (resigned != 0)
            m_fixture.notary.run(QStringLiteral("/usr/bin/codesign"),
                {QStringLiteral("--force"), QStringLiteral("--timestamp"), QStringLiteral("-s"),
                    QStringLiteral("Developer ID Application: ") + TrustJobFixture::identity, copy},
                &resigned);
    }));
    QCOMPARE(resigned, 0);

    QCOMPARE(m_fixture.command->errorNumber, std::optional<int>(1555));
    QVERIFY2(m_fixture.command->errorString->contains(copy + QStringLiteral("/Contents/MacOS/Trusted (")),
        qPrintable(*m_fixture.command->errorString));
    QVERIFY(!m_fixture.log().contains(QStringLiteral("Stapling succeeded.")));
    QCOMPARE(m_fixture.parentEntries(),
        (QStringList{QStringLiteral("Trusted - Submitted"), QStringLiteral("Trusted.app")}));
    QCOMPARE(treeHash(m_fixture.item), m_fixture.itemHash);
}

void TestTrustVerdictSimulator::cdhashLine()
{
    // The digest comes back in lower case and without the lines around it, so spelling cannot make
    // equal hashes differ.
    QCOMPARE(VerdictCheck::cdhashFrom(QStringLiteral("Executable=/x\nCDHash=ABCDEF0123\nTeamIdentifier=T\n")),
        QStringLiteral("abcdef0123"));
    // Output without a CDHash line gives an empty string.
    QCOMPARE(VerdictCheck::cdhashFrom(QStringLiteral("x: code object is not signed at all\n")), QString());
}

QTEST_MAIN(TestTrustVerdictSimulator)
#include "tst_trust_verdict_simulator.moc"
