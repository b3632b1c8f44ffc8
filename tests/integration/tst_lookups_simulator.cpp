// The look-ups against the simulator: history pages, request info from a file, the clipboard and
// the last upload, provider short names, and the refusals of a busy window or one that keeps the
// keyboard focus.
#include "NotaryJobFixture.h"
#include "job/Operation.h"
#include "job/ScriptErrors.h"
#include "job/WindowValues.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>

namespace {

const QByteArray threeTeams = R"({"judgingDelaySeconds": 0, "accounts": [{"appleID": "jane@example.com",
    "password": "abcd-efgh-ijkl-mnop", "teams": [
    {"ProviderName": "Jane Doe", "ProviderShortname": "JaneDoeAB12", "PublicID": "p-1", "WWDRTeamID": "AB12CD34EF"},
    {"ProviderName": "Doe Labs", "ProviderShortname": "DoeLabsZZ99", "PublicID": "p-2", "WWDRTeamID": "ZZ99YY88XX"},
    {"ProviderName": "Doe Games", "ProviderShortname": "DoeGamesQQ11", "PublicID": "p-3", "WWDRTeamID": "QQ11WW22EE"}]}]})";

int count(const QString &text, const QString &part)
{
    return int(text.count(part));
}

} // namespace

class TestLookupsSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void historyPages_data();
    void historyPages();
    void historyForAScript_data();
    void historyForAScript();
    void historyWithWrongCredentials();

    void infoFromRequestFile();
    void infoFromClipboard_data();
    void infoFromClipboard();
    void infoOfLastUpload();
    void infoInProgress();
    void infoOfInvalidSubmission_data();
    void infoOfInvalidSubmission();
    void infoOfUnknownRequest();

    void providers_data();
    void providers();
    void providersWithWrongCredentials();
    void providersNeedAltool4();
    void providersAnswerAfterCancelIsDropped();
    void helpSheets();

    void refusals_data();
    void refusals();

private:
    // Uploads n unsigned archives and waits for their verdicts.
    void submitSamples(int n);
    QString log() const { return m_fixture.job->contentsOfLog(); }

    NotaryJobFixture m_fixture;
    int m_samples = 0;
};

void TestLookupsSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
}

void TestLookupsSimulator::cleanup()
{
    m_fixture.tearDown();
}

void TestLookupsSimulator::submitSamples(int n)
{
    for (int index = 0; index < n; ++index) {
        const QString image = m_fixture.makeSample(QStringLiteral("dmg"), false,
            m_fixture.workPath(QStringLiteral("uploads")), QStringLiteral("Sample %1").arg(++m_samples));
        const QString uuid = m_fixture.upload(image);
        QVERIFY(!uuid.isEmpty());
        QCOMPARE(m_fixture.verdict(uuid), QStringLiteral("invalid"));
    }
}

void TestLookupsSimulator::historyPages_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("submissions");
    QTest::addColumn<QString>("maxPages");
    QTest::addColumn<QStringList>("pagesLogged");

    QTest::newRow("one page") << "" << 1 << "1" << QStringList{"page 0"};
    QTest::newRow("three pages of a longer history")
        << "\"historyPageSize\": 1" << 4 << "3" << QStringList{"page 0", "page 1", "page 2"};
    QTest::newRow("history shorter than the count") << "" << 2 << "3" << QStringList{"page 0"};
    QTest::newRow("no items") << "" << 0 << "3" << QStringList{"No items found."};
    QTest::newRow("an account without items")
        << "\"historyEmpty\": true" << 2 << "3" << QStringList{"No items found."};
    QTest::newRow("next page repeats the page")
        << "\"historyPageSize\": 1, \"historyNextPage\": \"repeat\"" << 4 << "3" << QStringList{"page 0"};
    QTest::newRow("next page skips one")
        << "\"historyPageSize\": 1, \"historyNextPage\": \"skip\"" << 4 << "3" << QStringList{"page 0"};
    QTest::newRow("no pages asked for") << "" << 1 << "0" << QStringList{};
}

void TestLookupsSimulator::historyPages()
{
    QFETCH(QString, scenario);
    QFETCH(int, submissions);
    QFETCH(QString, maxPages);
    QFETCH(QStringList, pagesLogged);
    const QString extra = scenario.isEmpty() ? QString() : QStringLiteral(", ") + scenario;
    QVERIFY(m_fixture.newJob(QStringLiteral("{\"judgingDelaySeconds\": 0%1}").arg(extra).toUtf8()));
    submitSamples(submissions);
    m_fixture.job->values().setText(TextRole::historyMaxPagesField, maxPages);

    TestJobs::doFetchHistory(*m_fixture.job);
    QCOMPARE(m_fixture.job->statusString(), JobContext::fetchingStatus);
    QVERIFY(m_fixture.waitUntilIdle());
    QTRY_COMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
    QVERIFY(m_fixture.window->sheets.isEmpty());
    QVERIFY(log().contains(QStringLiteral("Fetching notarizing history...")));
    for (const QString &page : pagesLogged)
        QCOMPARE(count(log(), page), 1);
    QCOMPARE(count(log(), QStringLiteral("Notarization History - page "))
            + count(log(), QStringLiteral("No items found.")),
        int(pagesLogged.size()));
}

void TestLookupsSimulator::historyForAScript_data()
{
    QTest::addColumn<bool>("xml");
    QTest::newRow("text") << false;
    QTest::newRow("XML") << true;
}

void TestLookupsSimulator::historyForAScript()
{
    QFETCH(bool, xml);
    QVERIFY(m_fixture.newJob("{\"judgingDelaySeconds\": 0, \"historyPageSize\": 1}"));
    submitSamples(4);
    auto command = std::make_shared<FakeScriptCommand>();
    m_fixture.job->setCurrentCommand(command);
    m_fixture.job->setSuppressDialogs(true);
    TestJobs::fetchHistory(*m_fixture.job, 2, xml);
    QTRY_COMPARE_WITH_TIMEOUT(command->answers, 1, NotaryJobFixture::runTimeoutMs);
    QVERIFY(m_fixture.waitUntilIdle());
    QCOMPARE(command->errorNumber, std::nullopt);
    const QString result = command->result.value_or(QVariant()).toString();
    if (xml) {
        const Result<PropertyList> page = PropertyList::fromData(result.toUtf8());
        QVERIFY(page);
        QCOMPARE(page->value(QStringLiteral("notarization-history"))
                     .value(QStringLiteral("next-page"))
                     .toInteger(),
            3);
    } else {
        QVERIFY(result.contains(QStringLiteral("Notarization History - page 2")));
    }
    // Exactly the one page, though more follow.
    QCOMPARE(count(log(), result), 1);
    QVERIFY(!log().contains(QStringLiteral("page 3")));
    QVERIFY(!m_fixture.job->suppressDialogs());
}

void TestLookupsSimulator::historyWithWrongCredentials()
{
    QVERIFY(m_fixture.newJob());
    m_fixture.job->values().setText(TextRole::appPassField, QStringLiteral("no-such-item"));
    auto command = std::make_shared<FakeScriptCommand>();
    m_fixture.job->setCurrentCommand(command);
    m_fixture.job->setSuppressDialogs(true);
    TestJobs::fetchHistory(*m_fixture.job, 0, false);
    QTRY_COMPARE_WITH_TIMEOUT(command->answers, 1, NotaryJobFixture::runTimeoutMs);
    QCOMPARE(command->errorNumber, std::optional(1120));
    QVERIFY(command->errorString->startsWith(
        QStringLiteral("Cannot Fetch History: Invalid Apple ID, or invalid key for app-specific password in "
                       "login keychain.\nError message: ")));
    QVERIFY(command->errorString->endsWith(
        QStringLiteral("\nCheck that both the app-specific pasword and Apple ID are correct.")));
    QVERIFY(m_fixture.waitUntilIdle());
    QTRY_COMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
}

void TestLookupsSimulator::infoFromRequestFile()
{
    QVERIFY(m_fixture.newJob());
    const QString image =
        m_fixture.makeSample(QStringLiteral("dmg"), true, m_fixture.workPath(QStringLiteral("up")));
    const QString uuid = m_fixture.upload(image);
    QCOMPARE(m_fixture.verdict(uuid), QStringLiteral("success"));
    const QString file = m_fixture.workPath(QStringLiteral("RequestUUID.txt"));
    QFile request(file);
    QVERIFY(request.open(QIODevice::WriteOnly));
    request.write((uuid + QStringLiteral("\n")).toUtf8());
    request.close();
    m_fixture.window->panelAnswer = {QUrl::fromLocalFile(file)};

    TestJobs::doInfoForUUIDInFile(*m_fixture.job);
    QVERIFY(m_fixture.waitUntilIdle());
    QTRY_COMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
    const JobWindow::OpenPanelOptions &panel = m_fixture.window->panels.first();
    QCOMPARE(panel.message, QStringLiteral("Choose the RequestUUID.txt file"));
    QCOMPARE(panel.allowedFileTypes, QStringList{QStringLiteral("txt")});
    QVERIFY(!panel.shouldEnableURL(QUrl::fromLocalFile(QStringLiteral("/p/requestuuid.txt"))));
    QVERIFY(log().contains(QStringLiteral("Fetching notarizing info for Request UUID %1...").arg(uuid)));
    QVERIFY(log().contains(QStringLiteral("Status: success")));
    QVERIFY(log().contains(QStringLiteral("Contents of LogFileURL:")));
    QVERIFY(log().contains(QStringLiteral("\"status\": \"Accepted\""))
        || log().contains(QStringLiteral("Accepted")));
    QVERIFY(!log().contains(QStringLiteral("Notarization Failed")));
}

void TestLookupsSimulator::infoFromClipboard_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("upperCase");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the UUID alone") << "" << false << true;
    QTest::newRow("a trailing line break") << "\n" << false << false;
    QTest::newRow("upper case") << "" << true << false;
}

void TestLookupsSimulator::infoFromClipboard()
{
    QFETCH(QString, suffix);
    QFETCH(bool, upperCase);
    QFETCH(bool, accepted);
    QVERIFY(m_fixture.newJob());
    submitSamples(1);
    const QString uuid = QStringLiteral("0abcdef0-0000-4000-8000-00000000beef");
    QString text = uuid + suffix;
    QApplication::clipboard()->setText(upperCase ? text.toUpper() : text);

    TestJobs::doInfoForUUIDOnClipboard(*m_fixture.job);
    if (!accepted) {
        QCOMPARE(m_fixture.window->beeps, 1);
        QVERIFY(!m_fixture.job->isBusy());
        QCOMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
        QVERIFY(log().isEmpty());
        return;
    }
    QVERIFY(m_fixture.waitUntilIdle());
    // An unknown request: the service answers 239.
    QTRY_COMPARE(m_fixture.window->sheets.size(), 1);
    QCOMPARE(m_fixture.window->sheets.first().title, QStringLiteral("Failed to Retrieve Info"));
    QVERIFY(log().contains(QStringLiteral("Fetching notarizing info for Request UUID %1...").arg(uuid)));
}

void TestLookupsSimulator::infoOfLastUpload()
{
    QVERIFY(m_fixture.newJob());
    submitSamples(1);
    const QString image =
        m_fixture.makeSample(QStringLiteral("dmg"), true, m_fixture.workPath(QStringLiteral("up")));
    const QString newest = m_fixture.upload(image);
    QCOMPARE(m_fixture.verdict(newest), QStringLiteral("success"));

    TestJobs::doInfoForUUIDOfLastUpload(*m_fixture.job);
    QVERIFY(m_fixture.waitUntilIdle());
    QTRY_COMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
    QVERIFY(log().contains(QStringLiteral("Fetching notarizing history...")));
    QVERIFY(log().contains(QStringLiteral("Fetching notarizing info for Request UUID %1...").arg(newest)));
    QVERIFY(log().contains(QStringLiteral("Status: success")));
}

void TestLookupsSimulator::infoInProgress()
{
    QVERIFY(m_fixture.newJob("{\"judgingDelaySeconds\": 600}"));
    const QString image =
        m_fixture.makeSample(QStringLiteral("dmg"), true, m_fixture.workPath(QStringLiteral("up")));
    const QString uuid = m_fixture.upload(image);
    QVERIFY(!uuid.isEmpty());
    TestJobs::doInfoForUUIDOfLastUpload(*m_fixture.job);
    QVERIFY(m_fixture.waitUntilIdle());
    QVERIFY(log().contains(QStringLiteral("Status: in progress")));
    QVERIFY(!log().contains(QStringLiteral("Contents of LogFileURL:")));
    QVERIFY(m_fixture.window->sheets.isEmpty());
}

void TestLookupsSimulator::infoOfInvalidSubmission_data()
{
    QTest::addColumn<bool>("logReadable");
    QTest::newRow("with its log") << true;
    QTest::newRow("log unreadable") << false;
}

void TestLookupsSimulator::infoOfInvalidSubmission()
{
    QFETCH(bool, logReadable);
    QVERIFY(
        m_fixture.newJob(logReadable ? QByteArray("{\"judgingDelaySeconds\": 0}")
                                     : QByteArray("{\"judgingDelaySeconds\": 0, \"logFetchStatus\": 404}")));
    const QString image =
        m_fixture.makeSample(QStringLiteral("dmg"), false, m_fixture.workPath(QStringLiteral("up")));
    const QString uuid = m_fixture.upload(image);
    QCOMPARE(m_fixture.verdict(uuid), QStringLiteral("invalid"));

    TestJobs::doInfoForUUIDOfLastUpload(*m_fixture.job);
    QVERIFY(m_fixture.waitUntilIdle());
    QTRY_COMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
    QVERIFY(log().contains(QStringLiteral("Status: invalid")));
    QCOMPARE(log().contains(QStringLiteral("Contents of LogFileURL:")), logReadable);
    QCOMPARE(log().contains(QStringLiteral("The binary is not signed.")), logReadable);
    QCOMPARE(log().contains(QStringLiteral("Notarization Failed")), logReadable);
    QVERIFY(m_fixture.window->sheets.isEmpty());
}

void TestLookupsSimulator::infoOfUnknownRequest()
{
    QVERIFY(m_fixture.newJob());
    const QString file = m_fixture.workPath(QStringLiteral("RequestUUID.txt"));
    QFile request(file);
    QVERIFY(request.open(QIODevice::WriteOnly));
    request.write("11111111-2222-4333-8444-555555555555");
    request.close();
    m_fixture.window->panelAnswer = {QUrl::fromLocalFile(file)};
    TestJobs::doInfoForUUIDInFile(*m_fixture.job);
    QVERIFY(m_fixture.waitUntilIdle());
    QTRY_COMPARE(m_fixture.window->sheets.size(), 1);
    QCOMPARE(m_fixture.window->sheets.first().title, QStringLiteral("Failed to Retrieve Info"));
    QVERIFY(log().contains(QStringLiteral("Error 239 fetching info: ")));
}

void TestLookupsSimulator::providers_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<int>("answer"); // the return code: 1 OK, 0 Cancel
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("field");

    QTest::newRow("one team") << QByteArray("{\"judgingDelaySeconds\": 0}") << 1 << -1 << "";
    QTest::newRow("three teams, OK on the second") << threeTeams << 1 << 1 << "DoeLabsZZ99";
    QTest::newRow("three teams, Cancel") << threeTeams << 0 << 1 << "Before";
}

void TestLookupsSimulator::providers()
{
    QFETCH(QByteArray, scenario);
    QFETCH(int, answer);
    QFETCH(int, selected);
    QFETCH(QString, field);
    QVERIFY(m_fixture.newJob(scenario));
    m_fixture.job->values().setText(TextRole::providerNameField, QStringLiteral("Before"));

    TestJobs::doListProviderShortnames(*m_fixture.job);
    QVERIFY(m_fixture.window->providerSheet);
    QCOMPARE(m_fixture.job->statusString(), JobContext::fetchingStatus);
    const int page = scenario == threeTeams ? FakeJobWindow::ProviderSheet::chooserPage
                                            : FakeJobWindow::ProviderSheet::messagePage;
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.window->providerSheet->page, page, NotaryJobFixture::runTimeoutMs);
    if (page == FakeJobWindow::ProviderSheet::chooserPage) {
        QCOMPARE(m_fixture.window->providerSheet->entries,
            (QStringList{"JaneDoeAB12 (Name: Jane Doe, Team ID: AB12CD34EF)",
                "DoeLabsZZ99 (Name: Doe Labs, Team ID: ZZ99YY88XX)",
                "DoeGamesQQ11 (Name: Doe Games, Team ID: QQ11WW22EE)"}));
        QCOMPARE(m_fixture.job->values().text(TextRole::providerNameField), QStringLiteral("Before"));
    } else {
        QCOMPARE(m_fixture.window->providerSheet->title, QStringLiteral("Provider Short Name Not Needed"));
        QCOMPARE(m_fixture.job->values().text(TextRole::providerNameField), QString());
    }
    m_fixture.window->answerProviderSheet(answer, selected);
    QCOMPARE(m_fixture.job->values().text(TextRole::providerNameField), field);
    QCOMPARE(m_fixture.window->focused.last(), QStringLiteral("providerNameField"));
    QVERIFY(m_fixture.waitUntilIdle());
    QTRY_COMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
}

void TestLookupsSimulator::providersWithWrongCredentials()
{
    QVERIFY(m_fixture.newJob());
    m_fixture.job->values().setText(TextRole::appleIDField, QStringLiteral("john@example.com"));
    TestJobs::doListProviderShortnames(*m_fixture.job);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.window->providerSheet->page,
        FakeJobWindow::ProviderSheet::messagePage, NotaryJobFixture::runTimeoutMs);
    QCOMPARE(m_fixture.window->providerSheet->title, QStringLiteral("Problem Retrieving Apple Team Details"));
    const QString text = m_fixture.window->providerSheet->text;
    // Only the first line's time stamp and process tag go.
    QVERIFY2(text.startsWith(QStringLiteral("Error returned: *** Error: ")), qPrintable(text));
    QVERIFY(text.endsWith(
        QStringLiteral("\n\nCheck that both the app-specific pasword and Apple ID are correct.")));
    m_fixture.window->answerProviderSheet(1);
    QVERIFY(m_fixture.waitUntilIdle());
}

void TestLookupsSimulator::providersNeedAltool4()
{
    QVERIFY(m_fixture.newJob("{\"judgingDelaySeconds\": 0, \"altoolMajorVersion\": 3}", 3));
    QVERIFY(!TestJobs::buttons(*m_fixture.job).chooseProviderButtonEnabled());
    TestJobs::doListProviderShortnames(*m_fixture.job);
    QVERIFY(!m_fixture.window->providerSheet);
    QVERIFY(!m_fixture.job->isBusy());
    QCOMPARE(m_fixture.window->sheets.size(), 1);
    QCOMPARE(m_fixture.window->sheets.first().title, QStringLiteral("Cannot List Provider Names"));
    QCOMPARE(m_fixture.window->sheets.first().text,
        QStringLiteral("This command relies on Xcode 11 or later being available."));
    QCOMPARE(m_fixture.job->statusString(), JobContext::interactingStatus);
    m_fixture.window->answer(0);
    QCOMPARE(m_fixture.job->statusString(), JobContext::readyStatus);

    TestJobs::doTeamProviderHelp(*m_fixture.job);
    QCOMPARE(m_fixture.window->sheets.last().buttons, QStringList());
    QVERIFY(m_fixture.window->sheets.last().text.contains(QStringLiteral("more than development one team")));
    m_fixture.window->answer(0);
    QVERIFY(!m_fixture.window->providerSheet);
}

void TestLookupsSimulator::providersAnswerAfterCancelIsDropped()
{
    QVERIFY(m_fixture.newJob(threeTeams));
    TestJobs::doListProviderShortnames(*m_fixture.job);
    m_fixture.window->answerProviderSheet(0);
    QTRY_COMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
    // A new sheet must not receive the old listing.
    QVERIFY(m_fixture.waitUntilIdle());
    QVERIFY(!m_fixture.window->providerSheet);
    QCOMPARE(m_fixture.job->values().text(TextRole::providerNameField), QString());
}

void TestLookupsSimulator::helpSheets()
{
    QVERIFY(m_fixture.newJob());
    JobContext &job = *m_fixture.job;
    FakeJobWindow &window = *m_fixture.window;
    // clang-format off
    const QString appPassText = QStringLiteral("Notarizing uses a tool that requires password authorization. This means you need to do two things:\n\n"
        "\u2022 Set up an app-specific password. You do this by signing into you Apple ID account page <https://appleid.apple.com>, and clicking Generate Password below App-Specific Passwords.\n\n"
        "\u2022 Add the app-specific password to your login keychain. Open Keychain Access.app, select the login keychain on the left, choose File -> New Password Item\u2026, and enter the name of your app-specific password as the Keychain Item Name, enter your Apple ID for the Account Name, and enter the actual app-specific password in the Password field.\n\n"
        "You should enter the name of the app-specific password in the selected field.");
    const QString teamText = QStringLiteral("You do not need to enter anything into this field unless your Developer ID is used for more than one development team.\n\n"
        "Click the Choose button to choose from your provider short names.");
    // clang-format on

    TestJobs::doAppPassHelp(job);
    QCOMPARE(window.sheets.last().title, QStringLiteral("App-Specific Password"));
    QCOMPARE(window.sheets.last().text, appPassText);
    QCOMPARE(job.statusString(), JobContext::interactingStatus);
    window.answer(0);
    QCOMPARE(window.focused.last(), QStringLiteral("appPassField"));
    QCOMPARE(job.statusString(), JobContext::readyStatus);

    TestJobs::doTeamProviderHelp(job);
    QCOMPARE(window.sheets.last().title, QStringLiteral("Provider Short Name"));
    QCOMPARE(window.sheets.last().text, teamText);
    QCOMPARE(window.sheets.last().buttons, (QStringList{QStringLiteral("Choose"), QStringLiteral("Cancel")}));
    window.answer(1);
    QCOMPARE(window.focused.last(), QStringLiteral("providerNameField"));
    QCoreApplication::processEvents();
    QVERIFY(!window.providerSheet);

    TestJobs::doTeamProviderHelp(job);
    window.answer(0);
    // The listing starts once the help sheet has gone.
    QVERIFY(!window.providerSheet);
    QTRY_VERIFY(window.providerSheet);
    QTRY_COMPARE_WITH_TIMEOUT(window.providerSheet->page, FakeJobWindow::ProviderSheet::messagePage,
        NotaryJobFixture::runTimeoutMs);
    window.answerProviderSheet(1);
    QVERIFY(m_fixture.waitUntilIdle());
}

void TestLookupsSimulator::refusals_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("keepsFocus");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");

    const int history = int(OperationKind::History);
    const int stapleOnly = int(OperationKind::StapleOnly);
    const int info = int(OperationKind::RequestInfo);
    QTest::newRow("history, focus kept") << history << true << 7 << "Inteface is blocked.";
    QTest::newRow("staple only, focus kept") << stapleOnly << true << 7 << "Interface is blocked.";
    QTest::newRow("request info, focus kept") << info << true << 7 << "Interface is blocked.";
    QTest::newRow("history, busy") << history << false << 1199 << "Document is busy, status: fetching.";
    QTest::newRow("staple only, busy")
        << stapleOnly << false << 1199 << "Document is busy, status: fetching.";
}

void TestLookupsSimulator::refusals()
{
    QFETCH(int, kind);
    QFETCH(bool, keepsFocus);
    QFETCH(int, number);
    QFETCH(QString, text);
    QVERIFY(m_fixture.newJob());
    JobContext &job = *m_fixture.job;
    const QString item =
        m_fixture.makeSample(QStringLiteral("dmg"), false, m_fixture.workPath(QStringLiteral("items")));
    if (keepsFocus) {
        m_fixture.window->refusesToEndEditing = true;
    } else {
        // A run whose background work has not ended yet holds the job.
        TestJobs::doFetchHistory(job);
        QVERIFY(TestJobs::currentOperation(job)->hasBackgroundWork());
    }
    auto command = std::make_shared<FakeScriptCommand>();
    job.setCurrentCommand(command);
    job.setSuppressDialogs(true);
    const int beepsBefore = m_fixture.window->beeps;
    switch (OperationKind(kind)) {
    case OperationKind::History:
        TestJobs::fetchHistory(job, 0, false);
        break;
    case OperationKind::StapleOnly:
        TestJobs::scriptedStapleOnly(job, QUrl::fromLocalFile(item));
        break;
    default:
        TestJobs::doInfoForUUIDOfLastUpload(job);
        break;
    }
    QCOMPARE(command->answers, 1);
    QCOMPARE(command->errorNumber, std::optional(number));
    QCOMPARE(command->errorString, std::optional(text));
    QCOMPARE(command->result, std::nullopt);
    QCOMPARE(m_fixture.window->beeps, beepsBefore + 1);
    if (keepsFocus) {
        QVERIFY(!job.isBusy());
        QCOMPARE(job.statusString(), JobContext::readyStatus);
    }
    QVERIFY(m_fixture.waitUntilIdle());
}

QTEST_MAIN(TestLookupsSimulator)
#include "tst_lookups_simulator.moc"
