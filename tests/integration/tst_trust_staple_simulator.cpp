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
    void ticketPublishedAfterItsDelay();
    void ticketStillMissingAfterTheLastTry_data();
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

// Apple publishes the ticket a while after its verdict: the service answers "Record not found"
// (stapler's error 65) until then. Publication is the service's own time, so the test moves it on
// by the scenario while the job waits for its second retry; the job's waits are the clock's.
void TestTrustStapleSimulator::ticketPublishedAfterItsDelay()
{
    const QByteArray unpublished = R"({"judgingDelaySeconds": 0, "ticketPublishDelaySeconds": 3600})";
    QVERIFY(m_fixture.newJob(unpublished));
    int stapleWaits = 0;
    bool published = true;
    QVERIFY(m_fixture.submitActingAtEachWait([&](std::chrono::milliseconds interval) {
        if (interval == 30s && ++stapleWaits == 2)
            published = m_fixture.notary.service->loadScenario(
                R"({"judgingDelaySeconds": 0, "ticketPublishDelaySeconds": 0})");
    }));
    QVERIFY(published);

    QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
    QCOMPARE(m_fixture.intervalsFrom(30s), (QList<std::chrono::milliseconds>{30s, 30s}));
    QVERIFY(m_fixture.log().contains(
        QStringLiteral("\"Record not found\"). Trying again in 30 seconds (retry 2 of 5)")));
    QVERIFY(!m_fixture.log().contains(QStringLiteral("(retry 3 of 5)")));
    QVERIFY(m_fixture.log().contains(QStringLiteral("Stapling succeeded.")));
    QCOMPARE(m_fixture.parentEntries(), QStringList{QStringLiteral("Trusted - Notarized")});
}

void TestTrustStapleSimulator::ticketStillMissingAfterTheLastTry_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::newRow("every look-up finds no record")
        << QByteArray(R"({"judgingDelaySeconds": 0, "ticketMissingLookups": 100})");
    QTest::newRow("published an hour after the verdict")
        << QByteArray(R"({"judgingDelaySeconds": 0, "ticketPublishDelaySeconds": 3600})");
}

void TestTrustStapleSimulator::ticketStillMissingAfterTheLastTry()
{
    QFETCH(QByteArray, scenario);
    QVERIFY(m_fixture.newJob(scenario));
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
