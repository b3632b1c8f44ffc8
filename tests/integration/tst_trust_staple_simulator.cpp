// Stapling right after Accepted: Apple publishes the ticket a little after its verdict, so stapler's
// "Record not found" is tried again, the settings' number of times and interval apart; after the
// last try the item stays notarized in its "Submitted" folder for a later Staple Only.
#include "TrustJobFixture.h"
#include "job/TrustSettings.h"

using namespace std::chrono_literals;

class TestTrustStapleSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    }
    void cleanup() { m_fixture.tearDown(); }

    void ticketPublishedOnALaterTry();
    void ticketStillMissingAfterTheLastTry();
    void otherStaplerFailuresAreNotRetried();

private:
    TrustJobFixture m_fixture;
};

void TestTrustStapleSimulator::ticketPublishedOnALaterTry()
{
    QVERIFY(m_fixture.newJob(R"({"judgingDelaySeconds": 0, "ticketMissingLookups": 2})"));
    QVERIFY(m_fixture.submit());

    QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
    // The default rule: 30 s apart; the third try found the ticket, so no third retry.
    QCOMPARE(m_fixture.intervalsFrom(30s), (QList<std::chrono::milliseconds>{30s, 30s}));
    QVERIFY(m_fixture.log().contains(QStringLiteral("Trying again in 30 seconds (retry 1 of 5)")));
    QVERIFY(m_fixture.log().contains(QStringLiteral("(retry 2 of 5)")));
    QVERIFY(!m_fixture.log().contains(QStringLiteral("(retry 3 of 5)")));
    QVERIFY(m_fixture.log().contains(QStringLiteral("Stapling succeeded.")));
    QCOMPARE(m_fixture.parentEntries(), QStringList{QStringLiteral("Trusted - Notarized")});
    QCOMPARE(treeHash(m_fixture.folder(QStringLiteral("Notarized"))
                 + QStringLiteral("/Trusted - Unmodified Original/Trusted.dmg")),
        m_fixture.itemHash);
}

void TestTrustStapleSimulator::ticketStillMissingAfterTheLastTry()
{
    QVERIFY(m_fixture.newJob(R"({"judgingDelaySeconds": 0, "ticketMissingLookups": 100})"));
    m_fixture.notary.defaults->store.setValue(TrustSettings::staplerRetryCount, 2);
    m_fixture.notary.defaults->store.setValue(TrustSettings::staplerRetryDelay, 7);
    QVERIFY(m_fixture.submit());

    QCOMPARE(m_fixture.intervalsFrom(7s), (QList<std::chrono::milliseconds>{7s, 7s}));
    QCOMPARE(m_fixture.command->errorNumber, std::optional<int>(1551));
    const QString stapledLater =
        m_fixture.folder(QStringLiteral("Submitted")) + QStringLiteral("/Trusted.dmg");
    QCOMPARE(m_fixture.command->errorString,
        std::optional<QString>(
            QStringLiteral("Ticket Not Yet Published: The item has been notarized, but Apple "
                           "has not published its ticket yet, so it could not be stapled. Use "
                           "Staple Only later on '%1'.")
                .arg(stapledLater)));
    // Neither "Failed" nor deleted: the signed item waits for Staple Only, the original beside it.
    QCOMPARE(m_fixture.parentEntries(),
        (QStringList{QStringLiteral("Trusted - Submitted"), QStringLiteral("Trusted.dmg")}));
    QVERIFY(QFileInfo::exists(stapledLater));
    QCOMPARE(treeHash(m_fixture.item), m_fixture.itemHash);
}

void TestTrustStapleSimulator::otherStaplerFailuresAreNotRetried()
{
    QVERIFY(m_fixture.newJob(R"({"judgingDelaySeconds": 0, "toolFailures": [
        {"tool": "stapler", "status": 65, "stderr": "The staple and validate action failed! Error 65."}]})"));
    QVERIFY(m_fixture.submit());

    QVERIFY(m_fixture.intervalsFrom(30s).isEmpty());
    QCOMPARE(m_fixture.command->errorNumber, std::optional<int>(1200));
    QCOMPARE(m_fixture.parentEntries(),
        (QStringList{QStringLiteral("Trusted - Failed"), QStringLiteral("Trusted.dmg")}));
}

QTEST_MAIN(TestTrustStapleSimulator)
#include "tst_trust_staple_simulator.moc"
