// The notary side of the simulator: altool's command lines and outputs against a running
// notary service, security's listing, and the control command.
#include "MachO.h"
#include "NotaryClient.h"
#include "NotaryTestKit.h"
#include "Scenario.h"
#include "platform/PropertyList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <httplib.h>

namespace {

// Upper limit in milliseconds for the waits on a verdict. QTRY_COMPARE_WITH_TIMEOUT polls and goes
// on as soon as the status matches, so the full 60 seconds are spent only when the expected
// verdict does not come.
constexpr int JudgingTimeoutMs = 60 * 1000;

// One account with two teams, which makes a request ambiguous until it names a provider. The order
// matters: providersAndSeveralTeams expects the second team, DoeLabsZZ99, at index 1 of the
// listing.
const QByteArray twoTeams =
    R"({"accounts": [{"appleID": "jane@example.com", "password": "abcd-efgh-ijkl-mnop",
    "teams": [
      {"ProviderName": "Jane Doe", "ProviderShortname": "JaneDoeAB12", "PublicID": "p-1", "WWDRTeamID": "AB12CD34EF"},
      {"ProviderName": "Doe Labs", "ProviderShortname": "DoeLabsZZ99", "PublicID": "p-2", "WWDRTeamID": "ZZ99YY88XX"}]}]})";

// Lets call sites write plain UTF-8 literals in braces. The braces take const char pointers, so a
// value already held in a QString, such as a UUID or a path, has to be joined on as a QStringList
// instead.
QStringList args(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

// Output that does not parse becomes a default PropertyList, so a test fails at its next
// comparison of a value and not here. A check that a key is absent therefore means something only
// after another key has been read from the same output.
PropertyList plistOf(const QByteArray &bytes)
{
    const Result<PropertyList> plist = PropertyList::fromData(bytes);
    return plist ? plist.value() : PropertyList();
}

} // namespace

// The tests share one kit and so one running service. Qt Test calls the slot ending in _data first
// to fill the table, then runs init and the test once for each row, so rows do not see each
// other's scenario or uploads.
class TestSimService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void helpShowsVersionBanner_data();
    void helpShowsVersionBanner();
    void findIdentityListsValidIdentities_data();
    void findIdentityListsValidIdentities();
    void securityRefusesOtherCommands();

    void credentialFailures_data();
    void credentialFailures();
    void uploadIsJudgedAndLogServed();
    void acceptedCodeGetsTicket();
    void uploadAcceptsMultipartForm();
    void infoAnswers239ForFirstQueries();
    void failNextQueries();
    void refusedUploads_data();
    void refusedUploads();
    void serviceDownIsNetworkError();
    void historyPages();
    void providersAndSeveralTeams();
    void stateSurvivesRestart();
    void toolFailureRules();
    void controlCommand();
    void scenarioKeysChecked_data();
    void scenarioKeysChecked();
    void malformedScenarioFailsLoudly();
    void uploadsRefusedByContent_data();
    void uploadsRefusedByContent();
    void judgedInvalidByContent_data();
    void judgedInvalidByContent();
    void awkwardFileNamesUpload_data();
    void awkwardFileNamesUpload();
    void acceptedLogShapes_data();
    void acceptedLogShapes();
    void logMisstatesWhatTheScenarioSays_data();
    void logMisstatesWhatTheScenarioSays();
    void unfetchableLog_data();
    void unfetchableLog();
    void historySwitches_data();
    void historySwitches();
    void listProvidersNeedsVersion4();

private:
    // The caller must check the status itself: several tests use this helper to provoke a failure
    // and then read the standard error of the run.
    ToolRun history(int page, bool xml, const QStringList &extra = {});

    NotaryTestKit m_kit;
};

// Qt Test runs this once. If it fails, no test function is run, so the tests can use m_kit without
// checking that it was set up.
void TestSimService::initTestCase()
{
    QVERIFY2(m_kit.setUp(), qPrintable(m_kit.error()));
}

void TestSimService::init()
{
    // A test may end with the service stopped, as serviceDownIsNetworkError and controlCommand do,
    // so it is started again here before it is reset.
    if (!m_kit.service().isRunning())
        QVERIFY2(m_kit.service().start(), qPrintable(m_kit.service().error()));
    // The reset drops the uploads and the scenario of the test before, which controlCommand
    // checks. Tests rely on this when they expect an empty history or the default version without
    // loading a scenario.
    QVERIFY2(m_kit.service().reset(), qPrintable(m_kit.service().error()));
}

ToolRun TestSimService::history(int page, bool xml, const QStringList &extra)
{
    // The options go in a fixed order: command and page, credentials, extra options, then the
    // output format. Without the format option altool answers in text, which is what the callers
    // passing false compare.
    QStringList arguments{QStringLiteral("--notarization-history"), QString::number(page)};
    arguments += NotaryTestKit::credentials() + extra;
    if (xml)
        arguments += args({"--output-format", "xml"});
    return m_kit.altool(arguments);
}

void TestSimService::helpShowsVersionBanner_data()
{
    // An empty scenario here means that none is loaded and the defaults restored by init apply.
    // The values of a row must follow the order and the exact types of these columns, which is why
    // the byte arrays are spelled out; a bare literal is stored as a QString.
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("transporter");
    QTest::addColumn<QString>("banner");
    QTest::newRow("default, Xcode") << QByteArray() << false
                                    << "Copyright (c) 2009-2019, Apple Inc. Version 4.00.1181";
    QTest::newRow("default, Transporter")
        << QByteArray() << true << "Copyright (c) 2009-2019, Apple Inc. Version 4.00.1181";
    // The scenario sets just the first part of the version: 3 turns 4.00.1181 into 3.00.1181, and
    // the rest of the banner stays the same.
    QTest::newRow("major version 3") << QByteArray(R"({"altoolMajorVersion": 3})") << false
                                     << "Copyright (c) 2009-2019, Apple Inc. Version 3.00.1181";
}

void TestSimService::helpShowsVersionBanner()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, transporter);
    QFETCH(QString, banner);
    // An empty byte array is not a JSON document, so it must not be passed to loadScenario; the
    // row for the defaults skips the call.
    if (!scenario.isEmpty())
        QVERIFY2(m_kit.service().loadScenario(scenario), qPrintable(m_kit.service().error()));
    const ToolRun run = m_kit.altool({QStringLiteral("-h")}, transporter);
    QCOMPARE(run.status, 0);
    QVERIFY2(QString::fromUtf8(run.out).contains(banner), run.out.constData());
}

void TestSimService::findIdentityListsValidIdentities_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QByteArray>("listing");
    QTest::newRow("default keychain") << QByteArray()
                                      << QByteArray("  1) 4F3A9C1D2B7E8A6F5C0D1E2F3A4B5C6D7E8F9A0B "
                                                    "\"Developer ID Application: Jane Doe (AB12CD34EF)\"\n"
                                                    "  2) 8B2E7D4C1A9F0E3B6D5C8A7F2E1D0C9B8A7F6E5D "
                                                    "\"Developer ID Installer: Jane Doe (AB12CD34EF)\"\n"
                                                    "     2 valid identities found\n");
    // The first identity is marked invalid, so it is neither listed nor counted, and the second
    // one moves up to number 1. The second has no "valid" key and still counts as valid. The raw
    // string needs the js delimiter because the names end in a parenthesis followed by a quote,
    // which would close a plain raw string early.
    QTest::newRow("expired identity left out")
        << QByteArray(R"js({"keychain": {"identities": [
            {"commonName": "Developer ID Application: Old Name (AB12CD34EF)", "sha1": "aa00000000000000000000000000000000000001", "team": "AB12CD34EF", "valid": false},
            {"commonName": "Developer ID Application: J. Doe (Lab) (ZZ99YY88XX)", "sha1": "BB00000000000000000000000000000000000002", "team": "ZZ99YY88XX"}]}})js")
        << QByteArray("  1) BB00000000000000000000000000000000000002 "
                      "\"Developer ID Application: J. Doe (Lab) (ZZ99YY88XX)\"\n"
                      "     1 valid identities found\n");
    // An empty keychain is not an error: the tool still exits with 0 and prints the line with the
    // total.
    QTest::newRow("empty keychain") << QByteArray(R"({"keychain": {"identities": []}})")
                                    << QByteArray("     0 valid identities found\n");
}

void TestSimService::findIdentityListsValidIdentities()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QByteArray, listing);
    if (!scenario.isEmpty())
        QVERIFY2(m_kit.service().loadScenario(scenario), qPrintable(m_kit.service().error()));
    const ToolRun run = m_kit.tool(QStringLiteral("/usr/bin/security"), args({"find-identity", "-v"}));
    QCOMPARE(run.status, 0);
    // The whole output is compared, so the indentation, the numbering, the order and the line with
    // the total are all part of the expected format.
    QCOMPARE(run.out, listing);
}

void TestSimService::securityRefusesOtherCommands()
{
    const ToolRun unknown =
        m_kit.tool(QStringLiteral("/usr/bin/security"), args({"find-generic-password", "-s", "x"}));
    // Standard output has to stay empty on a refusal, so that a caller parsing it does not take
    // the usage text for a listing.
    QVERIFY(unknown.status != 0);
    QVERIFY(unknown.out.isEmpty());
    QVERIFY(unknown.err.contains("Usage: security"));
    // The command is known here but its option is not, so the usage text is that of find-identity
    // and no longer that of security as a whole.
    const ToolRun badOption = m_kit.tool(QStringLiteral("/usr/bin/security"), args({"find-identity", "-x"}));
    QVERIFY(badOption.status != 0);
    QVERIFY(badOption.err.contains("Usage: find-identity"));
}

void TestSimService::credentialFailures_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QStringList>("credentials");
    QTest::addColumn<QString>("message");
    // The rows fail at different points: this one at the keychain lookup, the next because no
    // account has that Apple ID, and the last because the keychain item exists but holds a
    // password the account does not have.
    QTest::newRow("unknown keychain item")
        << QByteArray() << args({"-u", "jane@example.com", "-p", "@keychain:no-such-item"})
        << "The specified item could not be found in the keychain.";
    QTest::newRow("unknown Apple ID")
        << QByteArray() << args({"-u", "john@example.com", "-p", "@keychain:notary-password"})
        << "Your Apple ID or password was entered incorrectly.";
    // The scenario changes just the keychain side, so the stored password no longer matches the
    // account. The message is the same as for an unknown Apple ID and does not tell which of the
    // two was wrong.
    QTest::newRow("wrong password in keychain") << QByteArray(
        R"({"keychain": {"passwords": [{"name": "notary-password", "account": "jane@example.com", "password": "stale"}]}})")
                                                << NotaryTestKit::credentials()
                                                << "Your Apple ID or password was entered incorrectly.";
}

void TestSimService::credentialFailures()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QStringList, credentials);
    QFETCH(QString, message);
    if (!scenario.isEmpty())
        QVERIFY2(m_kit.service().loadScenario(scenario), qPrintable(m_kit.service().error()));
    // Any command that needs credentials would do; the history is used because it needs no upload
    // first.
    const ToolRun run = m_kit.altool(
        QStringList{QStringLiteral("--notarization-history"), QStringLiteral("0")} + credentials);
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    // altool starts its own lines on standard error with a prefix, and an error message is no
    // exception. Tests of output injected by toolFailures compare the bare text instead.
    QVERIFY2(NotaryTestKit::allLinesPrefixed(run.err), run.err.constData());
}

// Follows one unsigned application through the whole exchange: the upload, a first query while it
// is in progress, the verdict, and the log with its one-to-one references to the uploaded file.
void TestSimService::uploadIsJudgedAndLogServed()
{
    const QString zip = m_kit.makeUnsignedAppZip(QStringLiteral("Unsigned Tool"));
    QVERIFY(!zip.isEmpty());
    const ToolRun run =
        m_kit.altool(QStringList{QStringLiteral("--notarize-app"), QStringLiteral("-f"), zip,
                         QStringLiteral("--primary-bundle-id"), QStringLiteral("org.example.t")}
            + NotaryTestKit::credentials() + args({"--output-format", "xml"}));
    QCOMPARE(run.status, 0);
    const PropertyList answer = plistOf(run.out);
    const QString uuid =
        answer.value(QStringLiteral("notarization-upload")).value(QStringLiteral("RequestUUID")).toString();
    // fromString gives a null UUID for text that is not one, so this checks the form of the
    // identifier and also catches an answer without the key.
    QVERIFY(QUuid::fromString(uuid).isNull() == false);
    QCOMPARE(answer.value(QStringLiteral("success-message")).toString(),
        QStringLiteral("No errors uploading '%1'.").arg(zip));

    // Right after the upload: in progress, no log yet; the first line goes to standard error.
    const ToolRun info =
        m_kit.altool(QStringList{QStringLiteral("--notarization-info"), uuid} + NotaryTestKit::credentials());
    // No scenario is loaded, so the default judging delay applies. It has to be long enough for
    // this first query to arrive before the verdict; with a delay of 0, as other tests set, the
    // status could already be invalid.
    QCOMPARE(info.status, 0);
    QVERIFY2(
        info.out.contains("        Status: in progress\n    LogFileURL: (null)\n"), info.out.constData());
    // The status code belongs to a finished verdict, so the line is missing while the upload is in
    // progress. Further down the judged answer shows it with the value 2.
    QVERIFY(!info.out.contains("Status Code"));
    QVERIFY(NotaryTestKit::allLinesPrefixed(info.err));
    QVERIFY(info.err.endsWith("] No errors getting notarization info.\n"));

    // infoStatus is evaluated again on each poll, so every try asks the service anew until the
    // status changes from in progress to invalid.
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(uuid), QStringLiteral("invalid"), JudgingTimeoutMs);
    const ToolRun judged =
        m_kit.altool(QStringList{QStringLiteral("--notarization-info"), uuid} + NotaryTestKit::credentials());
    QVERIFY2(
        judged.out.contains("   Status Code: 2\nStatus Message: Package Invalid\n"), judged.out.constData());

    // If the address does not deliver JSON, the document is empty and the first comparison below
    // fails, with no need for a check of its own.
    const QJsonObject log = QJsonDocument::fromJson(NotaryTestKit::fetch(m_kit.logFileUrl(uuid))).object();
    QCOMPARE(log.value(QStringLiteral("logFormatVersion")).toInt(), 1);
    QCOMPARE(log.value(QStringLiteral("jobId")).toString(), uuid);
    QCOMPARE(log.value(QStringLiteral("status")).toString(), QStringLiteral("Invalid"));
    QCOMPARE(log.value(QStringLiteral("archiveFilename")).toString(), QStringLiteral("Unsigned Tool.zip"));
    QFile file(zip);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The log has to carry the hash of the archive exactly as it lies on disk, in lowercase hex,
    // so a client can tell that the log belongs to the file it uploaded.
    QCOMPARE(log.value(QStringLiteral("sha256")).toString(),
        QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    // isNull is true for an explicit JSON null but not for a missing key, so a rejected upload's
    // log must contain the key ticketContents with the value null.
    QVERIFY(log.value(QStringLiteral("ticketContents")).isNull());
    const QJsonArray issues = log.value(QStringLiteral("issues")).toArray();
    QVERIFY(!issues.isEmpty());
    const QJsonObject issue = issues.first().toObject();
    QCOMPARE(issue.value(QStringLiteral("message")).toString(), QStringLiteral("The binary is not signed."));
    QCOMPARE(issue.value(QStringLiteral("severity")).toString(), QStringLiteral("error"));
    // The path starts with the archive's file name and goes on with the path inside the archive,
    // down to the executable and not just to the application folder.
    QCOMPARE(issue.value(QStringLiteral("path")).toString(),
        QStringLiteral("Unsigned Tool.zip/Unsigned Tool.app/Contents/MacOS/Unsigned Tool"));
    QCOMPARE(issue.value(QStringLiteral("architecture")).toString(), QStringLiteral("x86_64"));
}

void TestSimService::acceptedCodeGetsTicket()
{
    // The short delay keeps the test quick. It has to be loaded before the upload for the verdict
    // to come soon.
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 0.05})"));
    const QString zip = m_kit.makeUnsignedAppZip(QStringLiteral("Signed"));
    // makeUnsignedAppZip leaves the application it packed in a folder of the same name in the
    // scratch area. The test signs that copy in place and then packs it again.
    const QString app = m_kit.scratch() + QStringLiteral("/Signed/Signed.app");
    // The identity is given without the team in parentheses, so codesign has to find it by the
    // first part of its name. The runtime option and the timestamp are set because the upload is
    // meant to be accepted.
    const ToolRun sign = m_kit.tool(QStringLiteral("/usr/bin/codesign"),
        {QStringLiteral("-s"), QStringLiteral("Developer ID Application: Jane Doe"), QStringLiteral("-o"),
            QStringLiteral("runtime"), QStringLiteral("--timestamp"), app});
    QVERIFY2(sign.status == 0, sign.err.constData());
    // The archive made earlier still holds the unsigned application. It is removed so that the one
    // uploaded below can only be the archive packed after signing.
    QFile::remove(zip);
    // With --keepParent the archive has Signed.app as its top folder; without it ditto would store
    // the contents of the bundle with no bundle around them.
    QCOMPARE(m_kit
                 .tool(QStringLiteral("/usr/bin/ditto"),
                     {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--keepParent"), app, zip})
                 .status,
        0);
    const QString uuid = m_kit.upload(zip);
    QVERIFY(!uuid.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(uuid), QStringLiteral("success"), JudgingTimeoutMs);

    const QJsonObject log = QJsonDocument::fromJson(NotaryTestKit::fetch(m_kit.logFileUrl(uuid))).object();
    QCOMPARE(log.value(QStringLiteral("status")).toString(), QStringLiteral("Accepted"));
    QCOMPARE(log.value(QStringLiteral("statusSummary")).toString(), QStringLiteral("Ready for distribution"));
    const QJsonArray tickets = log.value(QStringLiteral("ticketContents")).toArray();
    // The application has a single executable slice, so one ticket entry is expected. Its cdhash
    // has 40 hex digits, which is 20 bytes, and serves as the key for the lookup below.
    QCOMPARE(tickets.size(), 1);
    const QString cdhash = tickets.first().toObject().value(QStringLiteral("cdhash")).toString();
    QCOMPARE(cdhash.size(), 40);

    const NotaryClient client(m_kit.service().port());
    const NotaryReply ticket = client.ticket(cdhash);
    QVERIFY(ticket.ok());
    // The ticket travels as base64 in the JSON reply. Once decoded it contains the UUID of the
    // upload, which ties the ticket to this very request and not to some other accepted one.
    QVERIFY(QByteArray::fromBase64(ticket.body.value(QStringLiteral("ticket")).toString().toLatin1())
                .contains(uuid.toLatin1()));
    const NotaryReply none = client.ticket(QString(40, QLatin1Char('0')));
    QVERIFY(!none.ok());
    QCOMPARE(none.failure->kind, NotaryFailure::Kind::NotFound);
}

// Posts to the service directly, without altool, to cover an upload whose file is a part of a
// multipart form. Both the credentials and the file name have to be given by hand: the first as
// headers, the second in the query.
void TestSimService::uploadAcceptsMultipartForm()
{
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 0.05})"));
    QFile zip(m_kit.makeUnsignedAppZip(QStringLiteral("Form")));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const QByteArray bytes = zip.readAll();
    httplib::Client client("127.0.0.1", m_kit.service().port());
    const httplib::Headers headers{
        {"X-Notary-Apple-ID", "jane@example.com"}, {"X-Notary-Password", "abcd-efgh-ijkl-mnop"}};
    const httplib::MultipartFormDataItems form{{"file", bytes.toStdString(), "Form.zip", "application/zip"}};
    const httplib::Result result =
        client.Post("/uploads?primaryBundleId=org.example.form&filename=Form.zip", headers, form);
    // The result is false when no HTTP answer arrived at all. It must be checked before the status
    // is read, since there is no response to look into in that case.
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    const QString uuid = QJsonDocument::fromJson(QByteArray::fromStdString(result->body))
                             .object()
                             .value(QStringLiteral("RequestUUID"))
                             .toString();
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(uuid), QStringLiteral("invalid"), JudgingTimeoutMs);
    const QJsonObject log = QJsonDocument::fromJson(NotaryTestKit::fetch(m_kit.logFileUrl(uuid))).object();
    // The hash must be that of the file part alone. If the service stored the request body as it
    // came, the boundaries and part headers would be hashed too and the values would differ.
    QCOMPARE(log.value(QStringLiteral("sha256")).toString(),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

void TestSimService::infoAnswers239ForFirstQueries()
{
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 0})"));
    const QString uuid = m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Held")));
    QVERIFY(!uuid.isEmpty());
    const QStringList info =
        QStringList{QStringLiteral("--notarization-info"), uuid} + NotaryTestKit::credentials();
    // Three queries go through before the count is set. If they were counted, the two queries in
    // the loop below would already be past the limit of 2 and would not be held back.
    for (int query = 1; query <= 3; ++query)
        QCOMPARE(m_kit.altool(info).status, 0);
    // Queries made before the scenario was installed do not count against it.
    QVERIFY(m_kit.service().loadScenario(R"({"infoStatus239Count": 2, "judgingDelaySeconds": 0})"));
    // With a count of 2 the first and second query get 239 and the third, after the loop, gets 0.
    // The upload was made under the earlier scenario and is still known, so loading a scenario
    // does not drop uploads.
    for (int query = 1; query <= 2; ++query) {
        const ToolRun held = m_kit.altool(info);
        QCOMPARE(held.status, 239);
        QVERIFY2(held.err.contains("Could not find the RequestUUID."), held.err.constData());
        QVERIFY(NotaryTestKit::allLinesPrefixed(held.err));
    }
    QCOMPARE(m_kit.altool(info).status, 0);

    // A UUID that was never handed out gives the same status 239, so the status alone does not
    // tell an upload that is not visible yet from one that does not exist.
    const ToolRun unknown = m_kit.altool(QStringList{QStringLiteral("--notarization-info"),
                                             QStringLiteral("00000000-0000-4000-8000-000000000000")}
        + NotaryTestKit::credentials());
    QCOMPARE(unknown.status, 239);
}

void TestSimService::failNextQueries()
{
    // The count of 2 is used up by the first two history queries: the first fails, the upload
    // passes without touching the count, the second fails, and the third succeeds. The status and
    // the message are passed through to altool's caller.
    QVERIFY(m_kit.service().loadScenario(
        R"({"failNextQueries": {"count": 2, "status": 7, "message": "Try later."}})"));
    const ToolRun first = history(0, false);
    QCOMPARE(first.status, 7);
    QVERIFY2(first.err.contains("Try later."), first.err.constData());
    QVERIFY(
        !m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Between"))).isEmpty()); // uploads do not count
    QCOMPARE(history(0, true).status, 7);
    QCOMPARE(history(0, true).status, 0);

    // Limited to one kind of request: the others pass and do not use up the count.
    const QString uuid = m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Limited")));
    // This upload has to come before the scenario is loaded so that its UUID is ready. History and
    // provider queries then pass, the first info query takes the single failure, and the second
    // succeeds.
    QVERIFY(m_kit.service().loadScenario(
        R"({"failNextQueries": {"count": 1, "status": 8, "message": "Info is down.", "request": "info"}})"));
    QCOMPARE(history(0, false).status, 0);
    QCOMPARE(
        m_kit.altool(QStringList{QStringLiteral("--list-providers")} + NotaryTestKit::credentials()).status,
        0);
    const QStringList info =
        QStringList{QStringLiteral("--notarization-info"), uuid} + NotaryTestKit::credentials();
    const ToolRun failed = m_kit.altool(info);
    QCOMPARE(failed.status, 8);
    QVERIFY2(failed.err.contains("Info is down."), failed.err.constData());
    QCOMPARE(m_kit.altool(info).status, 0);
}

void TestSimService::refusedUploads_data()
{
    QTest::addColumn<QByteArray>("scenario");
    // The codes are stored as qint64 because that is what toInteger is compared with in the test;
    // a plain int in a row would not match the type of the column.
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("message");
    // The value true stands for the built-in refusal with code 1048. An object in its place
    // supplies its own code and message, as the next rows do.
    QTest::newRow("contracts") << QByteArray(R"({"refuseUploads": true})") << qint64(1048)
                               << "You must first sign the relevant contracts online.";
    QTest::newRow("already uploaded") << QByteArray(
        R"({"refuseUploads": {"code": -18000, "message": "ERROR ITMS-90732: The software asset has already been uploaded. The upload ID is 1b2c"}})")
                                      << qint64(-18000)
                                      << "ERROR ITMS-90732: The software asset has already been uploaded. "
                                         "The upload ID is 1b2c";
    // With an empty message altool has nothing to pass on and reports the HTTP status, 400, in its
    // own words, while the code from the scenario is kept.
    QTest::newRow("no message from the service")
        << QByteArray(R"({"refuseUploads": {"code": 5, "message": ""}})") << qint64(5)
        << "The notary service answered HTTP status 400 without a message.";
}

void TestSimService::refusedUploads()
{
    QFETCH(QByteArray, scenario);
    QFETCH(qint64, code);
    QFETCH(QString, message);
    QVERIFY(m_kit.service().loadScenario(scenario));
    const ToolRun run =
        m_kit.altool(QStringList{QStringLiteral("--notarize-app"), QStringLiteral("-f"),
                         m_kit.makeUnsignedAppZip(QStringLiteral("Refused")),
                         QStringLiteral("--primary-bundle-id"), QStringLiteral("org.example.r")}
            + NotaryTestKit::credentials() + args({"--output-format", "xml"}));
    QVERIFY(run.status != 0);
    // With XML output the errors appear as a list on standard output even though the run fails.
    // The same message is expected there twice, as message and in userInfo, and once more as text
    // on standard error.
    const PropertyList errors = plistOf(run.out).value(QStringLiteral("product-errors"));
    QCOMPARE(errors.size(), 1);
    const PropertyList error = errors.items().first();
    QCOMPARE(error.value(QStringLiteral("code")).toInteger(), code);
    QCOMPARE(error.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(
        error.value(QStringLiteral("userInfo")).value(QStringLiteral("NSLocalizedDescription")).toString(),
        message);
    // The size check above has shown that the output parses, so a missing key here means that no
    // upload was reported and not that the output was unreadable.
    QVERIFY(plistOf(run.out).value(QStringLiteral("notarization-upload")).isNone());
    QVERIFY(QString::fromUtf8(run.err).contains(message));
    // A refused upload must leave no trace in the history, unlike one that was taken in and then
    // judged invalid.
    QVERIFY(history(0, false).out.contains("No items found.\n"));
}

// Covers two ways of being unreachable: a scenario that makes a running service act as if it were
// down, and a process that has been stopped. altool reports the same connection error for both.
void TestSimService::serviceDownIsNetworkError()
{
    QVERIFY(m_kit.service().loadScenario(R"({"serviceDown": true})"));
    const QString zip = m_kit.makeUnsignedAppZip(QStringLiteral("Offline"));
    QVERIFY(m_kit.upload(zip).isEmpty());
    const ToolRun down = history(0, false);
    QVERIFY(down.status != 0);
    QVERIFY2(down.err.contains("Could not connect to the server."), down.err.constData());
    QVERIFY(NotaryTestKit::allLinesPrefixed(down.err));

    // A service that is not running at all looks the same to altool.
    QVERIFY(m_kit.service().reset());
    QVERIFY(m_kit.service().stop());
    const ToolRun stopped = history(0, false);
    QVERIFY(stopped.status != 0);
    QVERIFY(stopped.err.contains("Could not connect to the server."));
}

void TestSimService::historyPages()
{
    QVERIFY(m_kit.service().loadScenario(R"({"historyPageSize": 2})"));
    QStringList uploads;
    for (int i = 0; i < 5; ++i) {
        // Each new upload goes to the front, so this list is already in the order the history
        // should have, newest first.
        uploads.prepend(m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Paged%1").arg(i))));
        QVERIFY(!uploads.first().isEmpty());
    }
    QStringList listed;
    // Five uploads at two per page give pages of 2, 2 and 1 items. Joined in page order they must
    // equal the list of uploads, which shows that no item is skipped or repeated at a page border.
    for (int page = 0; page < 3; ++page) {
        const ToolRun run = history(page, true);
        QCOMPARE(run.status, 0);
        const PropertyList root = plistOf(run.out);
        QCOMPARE(root.value(QStringLiteral("success-message")).toString(),
            QStringLiteral("No errors getting notarization history."));
        const PropertyList pageList = root.value(QStringLiteral("notarization-history"));
        const PropertyList items = pageList.value(QStringLiteral("items"));
        for (const PropertyList &item : items.items()) {
            listed.append(item.value(QStringLiteral("RequestUUID")).toString());
            QCOMPARE(item.value(QStringLiteral("Date")).type(), PropertyList::Type::Date);
        }
        const qint64 next = pageList.value(QStringLiteral("next-page")).toInteger();
        // Pages 0 and 1 must name the page after them. Page 2 is the last and must not answer 3,
        // which would send a client on to another page.
        QCOMPARE(next == page + 1, page < 2);
    }
    QCOMPARE(listed, uploads); // newest first, each once

    const ToolRun text = history(0, false);
    QVERIFY2(text.out.startsWith("Notarization History - page 0\n\nDate "), text.out.constData());
    QVERIFY(text.out.contains(uploads.first().toLatin1()));
    QVERIFY(text.out.endsWith("\nNext page value: 1\n"));
    // Page 3 lies past the end. That is no error: the text form says so in a single line, and the
    // XML form still has the history but with an empty list of items.
    QCOMPARE(history(3, false).out, QByteArray("No items found.\n"));
    QCOMPARE(plistOf(history(3, true).out)
                 .value(QStringLiteral("notarization-history"))
                 .value(QStringLiteral("items"))
                 .size(),
        0);
}

void TestSimService::providersAndSeveralTeams()
{
    const QStringList list = QStringList{QStringLiteral("--list-providers")} + NotaryTestKit::credentials()
        + args({"--output-format", "xml"});
    // The default account has one team, so the providers can be read without loading a scenario
    // and a request needs no provider option.
    const PropertyList single = plistOf(m_kit.altool(list).out).value(QStringLiteral("providers"));
    QCOMPARE(single.size(), 1);
    QCOMPARE(single.items().first().value(QStringLiteral("ProviderShortname")).toString(),
        QStringLiteral("JaneDoeAB12"));
    QCOMPARE(
        single.items().first().value(QStringLiteral("WWDRTeamID")).toString(), QStringLiteral("AB12CD34EF"));

    QVERIFY(m_kit.service().loadScenario(twoTeams));
    // Listing the providers works without naming one, even with two teams. It has to, since this
    // is where a user finds the short name that the other commands then ask for.
    const ToolRun listed = m_kit.altool(list);
    QCOMPARE(listed.status, 0);
    const PropertyList providers = plistOf(listed.out).value(QStringLiteral("providers"));
    QCOMPARE(providers.size(), 2);
    QCOMPARE(providers.items().at(1).value(QStringLiteral("ProviderShortname")).toString(),
        QStringLiteral("DoeLabsZZ99"));
    QCOMPARE(
        providers.items().at(1).value(QStringLiteral("ProviderName")).toString(), QStringLiteral("Doe Labs"));

    // With two teams the service cannot choose, so both the history and the upload fail with error
    // 1627 until --asc-provider names a team. A short name that the account does not have fails as
    // well.
    const ToolRun noProvider = history(0, false);
    QCOMPARE(noProvider.status, 1);
    QVERIFY2(noProvider.err.contains("attached to other iTunes providers"), noProvider.err.constData());
    QVERIFY(noProvider.err.contains("(1627)"));
    QVERIFY(m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("NoTeam"))).isEmpty());
    QCOMPARE(history(0, false, args({"--asc-provider", "DoeLabsZZ99"})).status, 0);
    QCOMPARE(history(0, false, args({"--asc-provider", "Nobody"})).status, 1);
    QVERIFY(!m_kit
                 .upload(m_kit.makeUnsignedAppZip(QStringLiteral("Team")),
                     args({"--asc-provider", "DoeLabsZZ99"}))
                 .isEmpty());
}

void TestSimService::stateSurvivesRestart()
{
    // The first upload is judged at once and the second one after 3 seconds, so that the restart
    // falls while one verdict is stored and the other is still open.
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 0})"));
    const QString judged = m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Before")));
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(judged), QStringLiteral("invalid"), JudgingTimeoutMs);
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 3})"));
    const QString pending = m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("During")));
    QVERIFY(!pending.isEmpty());
    // The address is fetched before the stop, since the check after the restart is about an
    // address a client already holds and not about a newly made one.
    const QString earlierUrl = m_kit.logFileUrl(judged);
    QVERIFY(m_kit.service().stop());
    QVERIFY(m_kit.service().start());
    // Log addresses handed out before the restart still answer.
    QCOMPARE(QJsonDocument::fromJson(NotaryTestKit::fetch(earlierUrl))
                 .object()
                 .value(QStringLiteral("jobId"))
                 .toString(),
        judged);

    // The second upload was waiting when the service stopped, so a verdict here shows that the
    // open judgement was picked up again after the start.
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(pending), QStringLiteral("invalid"), JudgingTimeoutMs);
    QCOMPARE(m_kit.infoStatus(judged), QStringLiteral("invalid"));
    const QString url = m_kit.logFileUrl(judged);
    // An address made after the restart must carry the port the service listens on now, not one
    // remembered from the earlier run.
    QVERIFY2(url.contains(QStringLiteral(":%1/").arg(m_kit.service().port())), qPrintable(url));
    QCOMPARE(
        QJsonDocument::fromJson(NotaryTestKit::fetch(url)).object().value(QStringLiteral("jobId")).toString(),
        judged);
    const ToolRun page = history(0, false);
    QVERIFY(page.out.contains(judged.toLatin1()) && page.out.contains(pending.toLatin1()));
}

void TestSimService::toolFailureRules()
{
    // A rule with a call number applies to that one call of its tool, a rule with a pathPattern to
    // calls with a matching path argument. Calls are counted for each tool separately.
    QVERIFY(m_kit.service().loadScenario(R"({"toolFailures": [
        {"tool": "altool", "call": 2, "status": 9, "stderr": "second call fails\n"},
        {"tool": "altool", "pathPattern": "*/broken*.zip", "status": 4, "stderr": "broken\n"},
        {"tool": "security", "call": 1, "status": 51, "stderr": "locked\n"}]})"));
    // The history is altool's first call and passes, the next is call 2 and fails, the third
    // passes again. The injected text is compared whole, because it is printed as given, without
    // altool's usual line prefix.
    QCOMPARE(history(0, false).status, 0);
    const ToolRun second = history(0, false);
    QCOMPARE(second.status, 9);
    QCOMPARE(second.err, QByteArray("second call fails\n"));
    QCOMPARE(history(0, false).status, 0);

    const ToolRun broken = m_kit.altool(QStringList{QStringLiteral("--notarize-app"), QStringLiteral("-f"),
                                            m_kit.makeUnsignedAppZip(QStringLiteral("broken")),
                                            QStringLiteral("--primary-bundle-id"), QStringLiteral("x")}
        + NotaryTestKit::credentials());
    QCOMPARE(broken.status, 4);
    // The pattern asks for a file name starting with broken, so broken.zip was stopped above and
    // fine.zip goes through.
    QVERIFY(!m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("fine"))).isEmpty());

    // altool has been called several times by now, yet this is still call 1 of security, so its
    // rule applies here and no longer at the second listing.
    const ToolRun locked = m_kit.tool(QStringLiteral("/usr/bin/security"), args({"find-identity", "-v"}));
    QCOMPARE(locked.status, 51);
    QCOMPARE(locked.err, QByteArray("locked\n"));
    QCOMPARE(m_kit.tool(QStringLiteral("/usr/bin/security"), args({"find-identity", "-v"})).status, 0);
}

void TestSimService::controlCommand()
{
    SimulatorService &service = m_kit.service();
    // The port is kept in a variable because it is used again after the stop, to show that nothing
    // answers there any more.
    const int port = service.port();
    QVERIFY(service.control({QStringLiteral("start")})); // already running: same service
    QVERIFY(service.control({QStringLiteral("status")}));
    QVERIFY(NotaryClient(port).isHealthy());

    // A valid scenario is installed first, so that the two refused ones, a wrong type and an
    // unknown key, have something to leave untouched. Version 5 in the banner below proves that
    // neither of them replaced it.
    QVERIFY(service.loadScenario(R"({"altoolMajorVersion": 5})"));
    QVERIFY(!service.loadScenario(R"({"altoolMajorVersion": "five"})"));
    QVERIFY2(service.error().contains(QStringLiteral("altoolMajorVersion")), qPrintable(service.error()));
    QVERIFY(!service.loadScenario(R"({"judgingDelay": 1})"));
    QVERIFY2(service.error().contains(QStringLiteral("judgingDelay")), qPrintable(service.error()));
    QVERIFY(m_kit.altool({QStringLiteral("-h")}).out.contains("Version 5.00.1181")); // old scenario kept

    QVERIFY(!m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Forgotten"))).isEmpty());
    QVERIFY(service.reset());
    QVERIFY(m_kit.altool({QStringLiteral("-h")}).out.contains("Version 4.00.1181"));
    QCOMPARE(history(0, false).out, QByteArray("No items found.\n"));

    // The order from here on matters: the status command must fail because the service is stopped,
    // which would not show if it were asked before the stop.
    QVERIFY(service.stop());
    QVERIFY(!service.control({QStringLiteral("status")})); // exit 3 when stopped
    QVERIFY(!NotaryClient(port).isHealthy());
    QVERIFY(!service.control({QStringLiteral("bogus")}));
}

void TestSimService::scenarioKeysChecked_data()
{
    QTest::addColumn<QByteArray>("scenario");
    // If not empty, this is a piece of text that the error message must contain, usually the key
    // at fault, so that the author of a scenario can find the mistake.
    QTest::addColumn<QString>("problem"); // empty: accepted
    QTest::newRow("fractional delays")
        << QByteArray(R"({"judgingDelaySeconds": 0.05, "toolDelays": {"altool": 0.01, "codesign": 0.5},
            "dropdmgDelaySeconds": 0.1, "dropdmgNamesDelaySeconds": 0.2, "dropdmgCreateDelaySeconds": 0})")
        << QString();
    // The optional parts are left out on purpose: failNextQueries has no status or message here,
    // and it still has to be accepted.
    QTest::newRow("every switch") << QByteArray(R"({"acceptedLogIssues": "warnings", "logFetchStatus": 404,
            "historyNextPage": "repeat", "historyEmpty": true, "historyEmptyLastPage": true,
            "dropdmgCreateResult": "folder", "failNextQueries": {"count": 1, "request": "providers"}})")
                                  << QString();
    // A rule may end a tool by a signal instead of a status, or let it exit with 0 and print
    // something useless. A rule without a call number is valid too.
    QTest::newRow("tools killed, garbled and held") << QByteArray(R"({"toolFailures": [
            {"tool": "codesign", "call": 2, "signal": 11, "stderr": "Segmentation fault"},
            {"tool": "ditto", "status": 0, "stdout": "garbage"}],
            "toolHolds": [{"tool": "stapler", "pathPattern": "*.app", "releaseFile": "/tmp/release"}]})")
                                                    << QString();
    // The first fault gives neither a count nor a status, the second adds a count and the length
    // of the stall, and the third names a status. These are the combinations a scenario may use.
    QTest::newRow("service faults") << QByteArray(R"({"serviceFaults": [{"route": "info", "fault": "close"},
            {"route": "log", "count": 2, "fault": "stall", "stallSeconds": 0.5},
            {"route": "ticket", "fault": "status", "status": 503}]})")
                                    << QString();
    QTest::newRow("a signal that does not end a tool")
        << QByteArray(R"({"toolFailures": [{"tool": "codesign", "signal": 5}]})") << "signal";
    // A relative path would be looked up from the working directory of whichever process reads it,
    // so the release file has to be given by an absolute path, like the one in the accepted row
    // above.
    QTest::newRow("a hold released by a relative path")
        << QByteArray(R"({"toolHolds": [{"tool": "codesign", "releaseFile": "release"}]})") << "releaseFile";
    QTest::newRow("a hold of an unknown tool")
        << QByteArray(R"({"toolHolds": [{"tool": "notatool", "releaseFile": "/tmp/r"}]})") << "tool";
    QTest::newRow("a fault of an unknown route")
        << QByteArray(R"({"serviceFaults": [{"route": "submissions"}]})") << "route";
    // A service fault stands for trouble in the server, so 503 is accepted above and 404 is not. A
    // log that answers 404 is set up with logFetchStatus instead.
    QTest::newRow("a fault answering no server error")
        << QByteArray(R"({"serviceFaults": [{"route": "info", "status": 404}]})") << "status";
    QTest::newRow("an unknown kind of fault")
        << QByteArray(R"({"serviceFaults": [{"route": "info", "fault": "drop"}]})") << "fault";
    QTest::newRow("failure of an unknown tool")
        << QByteArray(R"({"toolFailures": [{"tool": "notatool", "status": 3}]})") << "tool";
    QTest::newRow("failure without a tool") << QByteArray(R"({"toolFailures": [{"status": 3}]})") << "tool";
    // In toolDelays the tool is itself the key, so the message has to name the tool; "toolDelays"
    // is expected when the whole value has the wrong type.
    QTest::newRow("delay of an unknown tool")
        << QByteArray(R"({"toolDelays": {"notatool": 1}})") << "notatool";
    QTest::newRow("negative delay") << QByteArray(R"({"toolDelays": {"altool": -1}})") << "altool";
    QTest::newRow("delays not an object") << QByteArray(R"({"toolDelays": [1]})") << "toolDelays";
    // Uploads are not queries and failNextQueries leaves them alone, so a rule limited to them
    // could never take effect and is refused.
    QTest::newRow("unknown query kind")
        << QByteArray(R"({"failNextQueries": {"count": 1, "request": "uploads"}})") << "request";
    QTest::newRow("log status") << QByteArray(R"({"logFetchStatus": 302})") << "logFetchStatus";
    QTest::newRow("log issues") << QByteArray(R"({"acceptedLogIssues": "some"})") << "acceptedLogIssues";
    QTest::newRow("paging") << QByteArray(R"({"historyNextPage": "back"})") << "historyNextPage";
    QTest::newRow("DropDMG result") << QByteArray(R"({"dropdmgCreateResult": "file"})")
                                    << "dropdmgCreateResult";
    QTest::newRow("negative DropDMG delay")
        << QByteArray(R"({"dropdmgCreateDelaySeconds": -0.5})") << "dropdmgCreateDelaySeconds";
}

void TestSimService::scenarioKeysChecked()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, problem);
    const Result<Scenario> parsed = Scenario::fromJson(scenario);
    // The scenario is checked twice, by the parser directly and then through the control command,
    // and both must come to the same decision. The message is examined for the parser alone.
    QCOMPARE(parsed.ok(), problem.isEmpty());
    if (!problem.isEmpty())
        QVERIFY2(parsed.error().contains(problem), qPrintable(parsed.error()));
    QCOMPARE(m_kit.service().loadScenario(scenario), problem.isEmpty());
}

void TestSimService::malformedScenarioFailsLoudly()
{
    // The broken scenario is written straight into the state folder, because loadScenario would
    // refuse it and keep the old one, as controlCommand shows.
    const QString path = m_kit.service().environment().value(QStringLiteral("KESTRANE_SIM_STATE"))
        + QStringLiteral("/scenario.json");
    // Two kinds of damage: text that ends in the middle and is not JSON, and valid JSON with an
    // unknown key. Both must be reported and must not be replaced silently by the defaults.
    for (const QByteArray &bad :
        {QByteArray("{\"judgingDelaySeconds\": "), QByteArray(R"({"judgingDelay": 1})")}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bad);
        file.close();
        // The program runs with the environment of the service, so it looks at the same state
        // folder as the file written above.
        const ToolRun status = runProgram(m_kit.root() + QStringLiteral("/sim/kestrane-sim"),
            {QStringLiteral("status")}, m_kit.service().environment());
        QVERIFY2(status.out.contains("scenario: cannot be used"), status.out.constData());
        QVERIFY2(status.err.contains("scenario.json"), status.err.constData());
        const ToolRun altool = history(0, false);
        QVERIFY(altool.status != 0);
        QVERIFY2(altool.err.contains("scenario cannot be used") && altool.err.contains("scenario.json"),
            altool.err.constData());
        // security does not talk to the notary service, but it reads the scenario for its keychain
        // and so has to fail as well.
        QVERIFY(
            m_kit.tool(QStringLiteral("/usr/bin/security"), {QStringLiteral("find-identity")}).status != 0);
        // The service refuses too, with the reason.
        const NotaryReply reply =
            NotaryClient(m_kit.service().port()).history({"jane@example.com", "abcd-efgh-ijkl-mnop", {}}, 0);
        // This request goes to the service directly. altool's failure above would not show whether
        // the service refuses too. The broken file is still in place when the test ends, so the
        // reset in init has to cope with it.
        QVERIFY(!reply.ok());
        QVERIFY2(reply.failure->message.contains(QStringLiteral("scenario.json")),
            qPrintable(reply.failure->message));
    }
}

void TestSimService::uploadsRefusedByContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // These files are refused at the upload itself, by what they contain. The files of
    // judgedInvalidByContent are taken in, get a UUID and are rejected later.
    QTest::newRow("text file") << "notes.txt" << QByteArray("Just some notes.\n");
    // The name says zip but the bytes do not, so a check of the extension alone would let it
    // through. The space after the last hex escape also ends that escape; a hex digit there would
    // be read as part of it.
    QTest::newRow("random bytes named .zip") << "archive.zip" << QByteArray("\x13\x37\xbe\xef random bytes");
    QTest::newRow("bare Mach-O") << "tool"
                                 << MachO::buildThin(QStringLiteral("x86_64"), MachO::FileType::Executable);
}

void TestSimService::uploadsRefusedByContent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path = m_kit.scratch() + QLatin1Char('/') + name;
    QFile file(path);
    // The folder is made first because open does not create missing folders; the && keeps that
    // order and skips the open if the folder cannot be made.
    QVERIFY(QDir().mkpath(m_kit.scratch()) && file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const ToolRun run =
        m_kit.altool(QStringList{QStringLiteral("--notarize-app"), QStringLiteral("-f"), path,
                         QStringLiteral("--primary-bundle-id"), QStringLiteral("org.example.c")}
            + NotaryTestKit::credentials() + args({"--output-format", "xml"}));
    QVERIFY(run.status != 0);
    // QList's value(0) gives a default item when the list is empty, so a missing error fails at
    // the comparison of the code and does not end the test program.
    const PropertyList error = plistOf(run.out).value(QStringLiteral("product-errors")).items().value(0);
    QCOMPARE(error.value(QStringLiteral("code")).toInteger(), qint64(-18000));
    QVERIFY2(
        error.value(QStringLiteral("message")).toString().contains(QStringLiteral("cannot be notarized")),
        run.out.constData());
    QVERIFY(history(0, false).out.contains("No items found.\n"));
}

void TestSimService::judgedInvalidByContent_data()
{
    QTest::addColumn<QString>("kind"); // "empty zip" or a disk image format
    QTest::addColumn<QString>("message");
    QTest::newRow("empty zip") << "zip"
                               << "The archive contains no files.";
    // The format is both the name of the row and the text put into the expected message, for
    // example "Unsupported disk image format UDRW".
    for (const char *format : {"UDRW", "UDSP", "UDTO"})
        QTest::newRow(format) << format
                              << QStringLiteral(
                                     "Unsupported disk image format %1: only read-only disk images "
                                     "can be notarized.")
                                     .arg(QLatin1String(format));
}

void TestSimService::judgedInvalidByContent()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 0})"));
    // For the zip case this folder stays empty and is packed as it is, which gives a valid archive
    // without files. For the images it just supplies the name of the file.
    const QString folder = m_kit.scratch() + QStringLiteral("/content-") + kind;
    QVERIFY(QDir().mkpath(folder));
    QString upload;
    if (kind == QLatin1String("zip")) {
        upload = folder + QStringLiteral(".zip");
        QCOMPARE(m_kit
                     .tool(QStringLiteral("/usr/bin/ditto"),
                         {QStringLiteral("-c"), QStringLiteral("-k"), folder, upload})
                     .status,
            0);
    } else {
        // Called for the application folder it leaves behind, which hdiutil packs below; the zip
        // it returns is not uploaded here.
        QVERIFY(!m_kit.makeUnsignedAppZip(QStringLiteral("Imaged ") + kind).isEmpty());
        upload = folder + QStringLiteral(".dmg");
        const ToolRun made = m_kit.tool(QStringLiteral("/usr/bin/hdiutil"),
            {QStringLiteral("create"), QStringLiteral("-srcfolder"),
                m_kit.scratch() + QStringLiteral("/Imaged %1/Imaged %1.app").arg(kind),
                QStringLiteral("-format"), kind, upload});
        QVERIFY2(made.status == 0, made.err.constData());
    }
    const QString uuid = m_kit.upload(upload);
    QVERIFY(!uuid.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(uuid), QStringLiteral("invalid"), JudgingTimeoutMs);
    const QJsonArray issues = QJsonDocument::fromJson(NotaryTestKit::fetch(m_kit.logFileUrl(uuid)))
                                  .object()
                                  .value(QStringLiteral("issues"))
                                  .toArray();
    // The application in the image is unsigned, yet a single issue is expected: the format alone
    // decides the verdict and no findings about the contents are added.
    QCOMPARE(issues.size(), 1);
    QCOMPARE(issues.first().toObject().value(QStringLiteral("message")).toString(), message);
}

void TestSimService::awkwardFileNamesUpload_data()
{
    QTest::addColumn<QString>("name");
    // The characters have a meaning in a URL query: & and = separate fields, # starts a fragment,
    // % starts an escape and + may be read as a space. Sent without encoding, "A & B = C" would be
    // cut off after "A ". The last name covers text beyond ASCII.
    for (const char *name : {"What?", "A & B = C", "Number #1", "100% sure", "one + two", "Ünïcødé 名前"})
        QTest::newRow(name) << QString::fromUtf8(name);
}

void TestSimService::awkwardFileNamesUpload()
{
    QFETCH(QString, name);
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 0})"));
    const QString zip = m_kit.makeUnsignedAppZip(name);
    QVERIFY(!zip.isEmpty());
    const QString uuid = m_kit.upload(zip);
    QVERIFY(!uuid.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(uuid), QStringLiteral("invalid"), JudgingTimeoutMs);
    const QJsonObject log = QJsonDocument::fromJson(NotaryTestKit::fetch(m_kit.logFileUrl(uuid))).object();
    // The service must give back the name exactly as it was, so a name that was cut, encoded twice
    // or changed on the way fails here even if the upload itself went well.
    QCOMPARE(log.value(QStringLiteral("archiveFilename")).toString(), name + QStringLiteral(".zip"));
}

void TestSimService::logMisstatesWhatTheScenarioSays_data()
{
    QTest::addColumn<QByteArray>("mismatch");
    // The values keep their JSON quotes because the test pastes them into the scenario text as
    // they are.
    QTest::newRow("nothing") << QByteArray("\"none\"");
    QTest::newRow("the upload's sha256") << QByteArray("\"sha256\"");
    QTest::newRow("the last slice's cdhash") << QByteArray("\"cdhash\"");
}

// An accepted disk image's log lists the image and every signed slice inside it, each with the
// cdhash its ticket was issued under, and misstates only what logMismatch names.
void TestSimService::logMisstatesWhatTheScenarioSays()
{
    QFETCH(QByteArray, mismatch);
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 0, "logMismatch": )" + mismatch + "}"));
    // make-sample prints the path of the image it built, and trimmed removes the line end so that
    // the path can be opened. The name of the row is passed on as the name of the sample.
    const QString image =
        QString::fromUtf8(m_kit
                              .tool(QStringLiteral("/sim/bin/make-sample"),
                                  {QStringLiteral("--signed"), QStringLiteral("dmg"), m_kit.scratch(),
                                      QString::fromLatin1(QTest::currentDataTag())})
                              .out)
            .trimmed();
    const QString uuid = m_kit.upload(image);
    QVERIFY(!uuid.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(uuid), QStringLiteral("success"), JudgingTimeoutMs);
    const QJsonObject log = QJsonDocument::fromJson(NotaryTestKit::fetch(m_kit.logFileUrl(uuid))).object();

    QFile file(image);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    // The two sides are compared as truth values: the hashes must be equal in every row but the
    // one for sha256, where they must differ.
    QCOMPARE(log.value(QStringLiteral("sha256")).toString() == sha256, mismatch != "\"sha256\"");

    // The image's own hash, then the sample application's nine signed slices.
    const QJsonArray contents = log.value(QStringLiteral("ticketContents")).toArray();
    QCOMPARE(contents.size(), 10);
    const QString name = QFileInfo(image).fileName();
    QCOMPARE(contents.first().toObject().value(QStringLiteral("path")).toString(), name);
    const NotaryClient client(m_kit.service().port());
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const QJsonObject entry = contents.at(i).toObject();
        QVERIFY(entry.value(QStringLiteral("path")).toString().startsWith(name));
        // The first entry is the image itself, which has no architecture; the slices after it must
        // name theirs.
        QVERIFY(i == 0 || !entry.value(QStringLiteral("arch")).toString().isEmpty());
        // Just the last entry of the cdhash row is misstated. Its hash finds no ticket, while the
        // other nine entries, and all ten in the other rows, must lead to one.
        const bool misstated = mismatch == "\"cdhash\"" && i == contents.size() - 1;
        QCOMPARE(client.ticket(entry.value(QStringLiteral("cdhash")).toString()).ok(), !misstated);
    }
}

void TestSimService::acceptedLogShapes_data()
{
    QTest::addColumn<QByteArray>("shape");
    QTest::addColumn<int>("issueCount"); // -1: null
    // The uploaded application is unsigned, so its judgement holds one error. This row keeps that
    // error in the log although the verdict is forced to accepted.
    QTest::newRow("as judged, findings kept") << QByteArray("\"judged\"") << 1;
    QTest::newRow("empty array") << QByteArray("\"empty\"") << 0;
    QTest::newRow("warnings only") << QByteArray("\"warnings\"") << 1;
}

void TestSimService::acceptedLogShapes()
{
    QFETCH(QByteArray, shape);
    QFETCH(int, issueCount);
    // The forced verdict accepts an upload that would otherwise be invalid, which gives an
    // accepted log with something in its list of issues.
    QVERIFY(m_kit.service().loadScenario(
        R"({"judgingDelaySeconds": 0, "forcedVerdict": "accepted", "acceptedLogIssues": )" + shape + "}"));
    const QString uuid = m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Shaped")));
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(uuid), QStringLiteral("success"), JudgingTimeoutMs);
    const QJsonObject log = QJsonDocument::fromJson(NotaryTestKit::fetch(m_kit.logFileUrl(uuid))).object();
    QCOMPARE(log.value(QStringLiteral("status")).toString(), QStringLiteral("Accepted"));
    const QJsonValue issues = log.value(QStringLiteral("issues"));
    // An empty list must still be an array. toArray would turn null into an empty array too, so
    // the size check alone could not tell the two apart.
    QVERIFY(issues.isArray());
    QCOMPARE(issues.toArray().size(), issueCount);
    // The warnings row expects its one issue as a warning, the judged row as an error; in the
    // empty row the loop has nothing to check.
    const QString severity = shape.contains("warnings") ? QStringLiteral("warning") : QStringLiteral("error");
    for (const QJsonValue &issue : issues.toArray())
        QCOMPARE(issue.toObject().value(QStringLiteral("severity")).toString(), severity);
}

void TestSimService::unfetchableLog_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
}

void TestSimService::unfetchableLog()
{
    QFETCH(int, httpStatus);
    QVERIFY(m_kit.service().loadScenario(
        QStringLiteral(R"({"judgingDelaySeconds": 0, "logFetchStatus": %1})").arg(httpStatus).toUtf8()));
    const QString uuid = m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Unfetchable")));
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(uuid), QStringLiteral("invalid"), JudgingTimeoutMs);
    const QUrl url(m_kit.logFileUrl(uuid));
    QVERIFY(url.isValid());
    // The log is fetched with httplib because the test needs the HTTP status of the answer. The
    // info query still gives an address, so the failure shows up at the download and not before.
    httplib::Client client("127.0.0.1", url.port());
    const httplib::Result result = client.Get(url.path().toStdString());
    QVERIFY(result);
    QCOMPARE(result->status, httpStatus);
}

void TestSimService::historySwitches_data()
{
    QTest::addColumn<QByteArray>("scenario");
    // An entry of -1 stands for a last page, where the value is a time and cannot be known in
    // advance. The other entries must match exactly: "repeat" names the page itself, "skip" the
    // page after the next.
    QTest::addColumn<QList<qint64>>("nextPages"); // of pages 0, 1, 2 in XML
    QTest::addColumn<QByteArray>("textOfPage2");
    // Five uploads, two per page: pages 0 and 1 are followed by page 2, the last.
    QTest::newRow("repeating next page")
        << QByteArray(R"({"historyPageSize": 2, "historyNextPage": "repeat"})") << QList<qint64>{0, 1, -1}
        << QByteArray();
    QTest::newRow("skipping next page") << QByteArray(R"({"historyPageSize": 2, "historyNextPage": "skip"})")
                                        << QList<qint64>{2, 3, -1} << QByteArray();
    QTest::newRow("empty page after the last")
        << QByteArray(R"({"historyPageSize": 2, "historyEmptyLastPage": true})") << QList<qint64>{1, 2, 3}
        << QByteArray();
    QTest::newRow("account without items") << QByteArray(R"({"historyPageSize": 2, "historyEmpty": true})")
                                           << QList<qint64>{0, 0, 0} << QByteArray("No items found.\n");
}

void TestSimService::historySwitches()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QList<qint64>, nextPages);
    QFETCH(QByteArray, textOfPage2);
    // The uploads are made before the scenario is loaded, so the switches change how stored items
    // are listed and not what is stored. With historyEmpty the same five uploads are hidden.
    for (int i = 0; i < 5; ++i)
        QVERIFY(!m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Switch%1").arg(i))).isEmpty());
    QVERIFY(m_kit.service().loadScenario(scenario));
    for (int page = 0; page < 3; ++page) {
        const ToolRun run = history(page, true);
        QCOMPARE(run.status, 0);
        const qint64 next = plistOf(run.out)
                                .value(QStringLiteral("notarization-history"))
                                .value(QStringLiteral("next-page"))
                                .toInteger();
        if (nextPages.at(page) >= 0)
            QCOMPARE(next, nextPages.at(page));
        else
            QVERIFY(next > 3); // the time of the oldest item
    }
    if (!textOfPage2.isEmpty())
        QCOMPARE(history(2, false).out, textOfPage2);
    // With this switch page 2, really the last, still points to page 3, and page 3 then turns out
    // empty. A client that follows next-page has to accept an empty page as the end.
    if (scenario.contains("historyEmptyLastPage")) {
        QVERIFY(history(2, false).out.contains("\nNext page value: 3\n"));
        QCOMPARE(history(3, false).out, QByteArray("No items found.\n"));
    }
}

void TestSimService::listProvidersNeedsVersion4()
{
    const QStringList list = QStringList{QStringLiteral("--list-providers")} + NotaryTestKit::credentials()
        + args({"--output-format", "xml"});
    // The default version is 4, so the same command line works first. That shows that the failure
    // below comes from the version and not from the arguments.
    QCOMPARE(m_kit.altool(list).status, 0);
    QVERIFY(m_kit.service().loadScenario(R"({"altoolMajorVersion": 3})"));
    const ToolRun old = m_kit.altool(list);
    QCOMPARE(old.status, 1);
    // XML was asked for, but an unknown option is reported as plain prefixed text on standard
    // error, so there is no property list to parse.
    QVERIFY(old.out.isEmpty());
    QVERIFY2(old.err.contains("Unknown option '--list-providers'."), old.err.constData());
    QVERIFY(NotaryTestKit::allLinesPrefixed(old.err));
}

// The guiless main creates a QCoreApplication, so the tests run without a window system. The moc
// file has to be included after the class because Q_OBJECT is used in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestSimService)
#include "tst_sim_service.moc"
