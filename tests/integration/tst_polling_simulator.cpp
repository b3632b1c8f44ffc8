// Waiting for the verdict on a submission against an installed simulator root: remarks of an
// accepted submission, a rejection, the one notice of success, and the retries after the
// service's errors with their limits. The user's item is checked unchanged in every case.
#include "FakeNotifications.h"
#include "NotaryJobFixture.h"
#include "TreeHash.h"
#include "job/NotaryUpload.h"
#include "job/SettingsKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

// Submits a sample app by script in each test and checks how the wait for the verdict ends. init()
// makes a job before each data row; the test then loads its scenario, and sets the retry limit
// where it matters, before submitScripted() runs the submission. The outcome is read from the
// command's error number, the log and the name of the result folder: "Notarized" for success,
// "Failed" for a rejection, "Submitted" when polling was given up without a verdict.
class TestPollingSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void acceptedWithRemarks_data();
    void acceptedWithRemarks();
    void rejectedSubmission();
    void onlySuccessIsAnnounced_data();
    void onlySuccessIsAnnounced();
    void retries_data();
    void retries();

private:
    NotaryJobFixture m_fixture;
};

void TestPollingSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
}

// Runs before each data row, so the answer and log one row checks are not those of the row before.
// Scenario and settings belong after it, in the test.
void TestPollingSimulator::init()
{
    QVERIFY(m_fixture.newSubmissionJob());
}

void TestPollingSimulator::cleanup()
{
    m_fixture.tearDown();
}

void TestPollingSimulator::acceptedWithRemarks_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("summarised");
    QTest::addColumn<QString>("redLine"); // empty: none expected

    QTest::newRow("warnings") << QByteArray(
        R"({"judgingDelaySeconds": 0.3, "acceptedLogIssues": "warnings"})")
                              << true << QStringLiteral("severity: warning");
    // An array with nothing in it still gets a summary, while a null one in the next row does not:
    // the heading depends on the array being there, not on its length.
    QTest::newRow("an empty issues array")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "acceptedLogIssues": "empty"})") << true << QString();
    QTest::newRow("issues null") << QByteArray(R"({"judgingDelaySeconds": 0.3})") << false << QString();
    // A log that cannot be fetched must not undo the acceptance; the test expects the notarized
    // folder and no error number here too.
    QTest::newRow("log cannot be fetched")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "logFetchStatus": 404})") << false << QString();
}

void TestPollingSimulator::acceptedWithRemarks()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, summarised);
    QFETCH(QString, redLine);

    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Remarks"));
    // The scenario has to be in place before the submission, which runs to its end inside
    // submitScripted().
    QVERIFY(m_fixture.service->loadScenario(scenario));
    QVERIFY(m_fixture.submitScripted(app));

    QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
    QVERIFY(QFileInfo::exists(m_fixture.items() + QStringLiteral("/Remarks - Notarized/Remarks.app")));
    const QString log = m_fixture.log();
    QCOMPARE(log.contains(QStringLiteral("Here is a summary of the issues:")), summarised);
    if (!redLine.isEmpty())
        QVERIFY2(log.contains(redLine), qPrintable(log));
    // The full log document is looked for in the file kept with the result, not in the job's own
    // log.
    const QString fileLog = NotaryJobFixture::readFile(
        m_fixture.items() + QStringLiteral("/Remarks - Notarized/Submission Log.txt"));
    // The row's own scenario text decides what is expected: the full contents appear in three
    // rows, including the one with null issues and no summary, and are missing only when the fetch
    // gets 404.
    QCOMPARE(
        fileLog.contains(QStringLiteral("LogFileURL full contents: ")), !scenario.contains("logFetchStatus"));
    if (scenario.contains("logFetchStatus"))
        QVERIFY2(log.contains(QStringLiteral("was not read")), qPrintable(log));
}

void TestPollingSimulator::rejectedSubmission()
{
    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Bad"));
    // Taken before submitting, to prove at the end that signing and the later clean-up touched
    // only the copy.
    const QByteArray before = treeHash(app);
    QVERIFY(m_fixture.service->loadScenario(R"({"judgingDelaySeconds": 0.3, "forcedVerdict": "invalid"})"));

    QVERIFY(m_fixture.submitScripted(app));

    QCOMPARE(
        m_fixture.command->errorNumber, std::optional(int(FailureTitles::notarizationFailed.errorNumber)));
    const QString folder = m_fixture.items() + QStringLiteral("/Bad - Failed");
    // The complete list also shows that no "Bad - Working" or "Bad - Notarized" folder is left.
    QCOMPARE(NotaryJobFixture::entries(m_fixture.items()),
        (QStringList{QStringLiteral("Bad - Failed"), QStringLiteral("Bad.app")}));
    // The signed item and its archive are gone; the UUID file stays for a later look-up.
    QVERIFY(!NotaryJobFixture::entries(folder).contains(QStringLiteral("Bad.app")));
    QVERIFY(!NotaryJobFixture::entries(folder).contains(QStringLiteral("Bad.zip")));
    QVERIFY(NotaryJobFixture::entries(folder).contains(NotaryUpload::requestUUIDFileName));
    // The reply and the log document are both in the failure.
    // Inline in the error text, or in its 'from' part when long.
    const QString detail = m_fixture.command->errorString.value_or(QString())
        + m_fixture.command->offendingObject.value_or(QString());
    // The status line stands for the service's reply, the quoted key for the JSON log document, so
    // losing either one fails a check.
    QVERIFY2(detail.contains(QStringLiteral("Status: invalid")), qPrintable(detail));
    QVERIFY2(detail.contains(QStringLiteral("\"issues\"")), qPrintable(detail));
    QCOMPARE(treeHash(app), before);
}

void TestPollingSimulator::onlySuccessIsAnnounced_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("announced");
    QTest::newRow("notarized") << QByteArray(R"({"judgingDelaySeconds": 0.3})") << true;
    QTest::newRow("rejected") << QByteArray(R"({"judgingDelaySeconds": 0.3, "forcedVerdict": "invalid"})")
                              << false;
}

// The one notice of the application is the verdict's; a failure posts none.
void TestPollingSimulator::onlySuccessIsAnnounced()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, announced);
    // Has to be serving before the submission starts, or a notice posted during the run would be
    // missed.
    FakeNotifications notifications;
    QVERIFY(notifications.serve());
    QVERIFY(m_fixture.service->loadScenario(scenario));

    QVERIFY(m_fixture.submitScripted(
        m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Told"))));

    // Ties the row to its verdict: a run meant to succeed that failed is reported here, not as a
    // missing notice further down.
    QCOMPARE(!m_fixture.command->errorNumber, announced);
    if (!announced) {
        QTest::qWait(200); // a notice posted by mistake is delivered in this time
        QVERIFY(notifications.notices.isEmpty());
        return;
    }
    // The notice may arrive after the submission has returned, so the count is checked repeatedly.
    QTRY_COMPARE(notifications.notices.size(), 1);
    QCOMPARE(notifications.notices.first().title, QStringLiteral("Notarization Successful"));
    QCOMPARE(notifications.notices.first().text, QStringLiteral("Now stapling the submission"));
}

void TestPollingSimulator::retries_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<qint64>("limit239");
    QTest::addColumn<bool>("notarized");
    QTest::addColumn<QStringList>("fileLines"); // in the submission log

    const QString base239 = QStringLiteral("Error 239 fetching info: ");
    // Three replies of 239 stay within a limit of 1000, so polling goes on to the verdict, and the
    // log must show waits of 30 and 60 seconds.
    QTest::newRow("239 three times, then success")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "infoStatus239Count": 3})") << qint64(1000) << true
        << QStringList{QStringLiteral(" Will try again in 30.000000 seconds."),
               QStringLiteral(" Will try again in 60.000000 seconds.")};
    // Ten such replies against a limit of 1 end the polling without a verdict; only the first wait
    // is looked for.
    QTest::newRow("239 beyond the limit")
        << QByteArray(R"({"judgingDelaySeconds": 0.3, "infoStatus239Count": 10})") << qint64(1) << false
        << QStringList{QStringLiteral(" Will try again in 30.000000 seconds.")};
    // altool's calls: 1 the credential check, 2 the upload, 3 on the status queries.
    const QByteArray failing = R"({"tool": "altool", "call": %1, "status": 5, "stderr": "*** Error: flaky"})";
    QByteArray three = R"({"judgingDelaySeconds": 0.3, "toolFailures": [)";
    // Copied while it holds just the opening of the JSON, before the loop below adds failures to
    // the first one.
    QByteArray four = three;
    // Calls 3, 4 and 5 are the first three status queries. Replacing works on a copy of the
    // template, which stays usable for the next call. A comma follows calls 3 and 4, and "]}"
    // after call 5 closes the array and the object.
    for (int call = 3; call <= 5; ++call)
        three += QByteArray(failing).replace("%1", QByteArray::number(call)) + (call < 5 ? "," : "]}");
    // One call further, to 6, gives the fourth failure in a row.
    for (int call = 3; call <= 6; ++call)
        four += QByteArray(failing).replace("%1", QByteArray::number(call)) + (call < 6 ? "," : "]}");
    QTest::newRow("three query errors, then success")
        << three << qint64(1000) << true
        << QStringList{QStringLiteral("Error 5 fetching info: *** Error: flaky Will try again shortly.")};
    // The limit is 1000 in both query error rows, so the number of errors alone decides: three are
    // tolerated, the fourth is final.
    QTest::newRow("the fourth query error ends polling")
        << four << qint64(1000) << false << QStringList{QStringLiteral(" Will try again shortly.")};
}

void TestPollingSimulator::retries()
{
    QFETCH(QByteArray, scenario);
    QFETCH(qint64, limit239);
    QFETCH(bool, notarized);
    QFETCH(QStringList, fileLines);

    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Retry"));
    const QByteArray before = treeHash(app);
    QVERIFY(m_fixture.service->loadScenario(scenario));
    // Set before submitting, so the limit is there when the first 239 reply arrives.
    m_fixture.defaults->store.setValue(SettingsKeys::prefRetryLimitFor239Failure, limit239);

    QVERIFY(m_fixture.submitScripted(app));

    // Giving up is not a rejection: the verdict is still open, so the folder is named "Submitted",
    // not "Failed".
    const QString folder = m_fixture.items()
        + (notarized ? QStringLiteral("/Retry - Notarized") : QStringLiteral("/Retry - Submitted"));
    QVERIFY2(QFileInfo::exists(folder),
        qPrintable(NotaryJobFixture::entries(m_fixture.items()).join(QLatin1Char(',')) + m_fixture.log()));
    const QString fileLog = NotaryJobFixture::readFile(folder + QStringLiteral("/Submission Log.txt"));
    // Each line is searched for by itself; their order in the log is not checked.
    for (const QString &line : fileLines)
        QVERIFY2(fileLog.contains(line), qPrintable(line));
    if (notarized) {
        QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
        // After success the user's item lies in the "Unmodified Original" folder, so its hash is
        // checked there. After giving up it is still at its first place.
        QCOMPARE(treeHash(folder + QStringLiteral("/Retry - Unmodified Original/Retry.app")), before);
    } else {
        QCOMPARE(m_fixture.command->errorNumber,
            std::optional(int(FailureTitles::failedToRetrieveInfo.errorNumber)));
        // Given up: the signed item stays for a later Staple Only.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Retry.app")));
        QCOMPARE(treeHash(app), before);
    }
    // Only the row "239 beyond the limit" uses 1, and the message must name that value as the time
    // left.
    if (limit239 == 1)
        QVERIFY(
            m_fixture.log().contains(QStringLiteral("Kestrane will keep polling for about 1 more minutes.")));
}

QTEST_GUILESS_MAIN(TestPollingSimulator)
#include "tst_polling_simulator.moc"
