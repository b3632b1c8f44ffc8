// The verdict checked before stapling: the notary log must name the uploaded archive's sha256 and
// every slice of the ticket must be the working copy's, read with codesign -d; warnings fail the
// job only when the setting asks; Gatekeeper assesses the stapled item. A mismatch keeps the item
// unstapled in its Submitted folder.
#include "TrustJobFixture.h"
#include "job/TrustSettings.h"
#include "job/VerdictCheck.h"

// Runs the notarization job on an "app" sample against scripted simulator answers and checks how
// it ends. verdictChecked_data() pairs a scenario and the warnings setting with the expected
// error, and verdictChecked() submits one job for each row, then reads the fixture's log, folders
// and hashes. The rows share one fixture: initTestCase() sets it up once, and cleanup() tears the
// job down after each test function or row. cdhashLine() needs no job and tests the parsing of
// codesign's text directly.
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
    void cdhashLine();

private:
    TrustJobFixture m_fixture;
};

void TestTrustVerdictSimulator::verdictChecked_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("warningsFail");
    QTest::addColumn<int>("errorNumber"); // 0: notarized
    QTest::addColumn<QString>("text"); // in the script's error text
    // Read for failing rows only: verdictChecked() returns earlier when errorNumber is 0, so the
    // false in the success rows does not say that the item stayed unstapled.
    QTest::addColumn<bool>("stapled");

    QTest::newRow("log and ticket match") << QByteArray("{}") << false << 0 << QString() << false;
    QTest::newRow("another archive's sha256")
        << QByteArray(R"({"logMismatch": "sha256"})") << false << 1554
        << QStringLiteral("Notarized Archive Differs: Apple notarized a file whose SHA-256 is ") << false;
    QTest::newRow("a slice the working copy does not have")
        << QByteArray(R"({"logMismatch": "cdhash"})") << false << 1555
        << QStringLiteral("the item was changed after the upload, or is not the one notarized.") << false;
    QTest::newRow("warnings pass by default")
        << QByteArray(R"({"acceptedLogIssues": "warnings"})") << false << 0 << QString() << false;
    // Same scenario as the row above; only the setting differs, so the pair shows that the setting
    // alone decides.
    QTest::newRow("warnings fail when set") << QByteArray(R"({"acceptedLogIssues": "warnings"})") << true
                                            << 1556 << QStringLiteral("with warnings (see the log)") << false;
    // The one failing row that expects a stapled item: Gatekeeper is asked after stapling, so its
    // refusal comes too late to prevent it.
    QTest::newRow("Gatekeeper rejects the stapled item")
        << QByteArray(R"({"toolFailures": [{"tool": "spctl", "status": 3, "stderr": "rejected"}]})") << false
        << 1112 << QStringLiteral("Error Verifying Signing: Error 3 in spctl codesign verification: rejected")
        << true;
}

void TestTrustVerdictSimulator::verdictChecked()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, warningsFail);
    QFETCH(int, errorNumber);
    QFETCH(QString, text);
    QFETCH(bool, stapled);

    // Position 1 is just behind the opening brace, so each row's scenario must start with one.
    // "{}" has size 2 and becomes {"judgingDelaySeconds": 0}; a longer scenario gets ", " as well,
    // to part the new key from its own first key.
    scenario.insert(1, R"("judgingDelaySeconds": 0)" + QByteArray(scenario.size() > 2 ? ", " : ""));
    QVERIFY(m_fixture.newJob(scenario, QStringLiteral("app")));
    m_fixture.notary.defaults->store.setValue(TrustSettings::notaryWarningsFail, warningsFail);
    QVERIFY(m_fixture.submit());

    if (errorNumber == 0) {
        QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
        QVERIFY(m_fixture.log().contains(QStringLiteral("The ticket's code matches the working copy (")));
        // A comparison that looked at no slices would also find no mismatch, so a count of zero
        // must not pass as a match.
        QVERIFY(!m_fixture.log().contains(QStringLiteral("(0 slices checked)")));
        QCOMPARE(m_fixture.parentEntries(), QStringList{QStringLiteral("Trusted - Notarized")});
        return;
    }
    QCOMPARE(m_fixture.command->errorNumber, std::optional<int>(errorNumber));
    QVERIFY2(m_fixture.command->errorString->contains(text), qPrintable(*m_fixture.command->errorString));
    QCOMPARE(m_fixture.log().contains(QStringLiteral("Stapling succeeded.")), stapled);
    // Not ready to ship: the signed item stays for a look, beside the untouched original.
    QCOMPARE(m_fixture.parentEntries(),
        (QStringList{QStringLiteral("Trusted - Submitted"), QStringLiteral("Trusted.app")}));
    QVERIFY(
        QFileInfo::exists(m_fixture.folder(QStringLiteral("Submitted")) + QStringLiteral("/Trusted.app")));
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
