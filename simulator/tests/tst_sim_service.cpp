// The notary side of the simulator: altool's command lines and outputs against a running
// notary service, security's listing, and the control command.
#include "NotaryClient.h"
#include "NotaryTestKit.h"
#include "platform/PropertyList.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <httplib.h>

namespace {

constexpr int JudgingTimeoutMs = 60 * 1000;

const QByteArray twoTeams =
    R"({"accounts": [{"appleID": "jane@example.com", "password": "abcd-efgh-ijkl-mnop",
    "teams": [
      {"ProviderName": "Jane Doe", "ProviderShortname": "JaneDoeAB12", "PublicID": "p-1", "WWDRTeamID": "AB12CD34EF"},
      {"ProviderName": "Doe Labs", "ProviderShortname": "DoeLabsZZ99", "PublicID": "p-2", "WWDRTeamID": "ZZ99YY88XX"}]}]})";

QStringList args(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

PropertyList plistOf(const QByteArray &bytes)
{
    const Result<PropertyList> plist = PropertyList::fromData(bytes);
    return plist ? plist.value() : PropertyList();
}

} // namespace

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

private:
    ToolRun history(int page, bool xml, const QStringList &extra = {});

    NotaryTestKit m_kit;
};

void TestSimService::initTestCase()
{
    QVERIFY2(m_kit.setUp(), qPrintable(m_kit.error()));
}

void TestSimService::init()
{
    if (!m_kit.service().isRunning())
        QVERIFY2(m_kit.service().start(), qPrintable(m_kit.service().error()));
    QVERIFY2(m_kit.service().reset(), qPrintable(m_kit.service().error()));
}

ToolRun TestSimService::history(int page, bool xml, const QStringList &extra)
{
    QStringList arguments{QStringLiteral("--notarization-history"), QString::number(page)};
    arguments += NotaryTestKit::credentials() + extra;
    if (xml)
        arguments += args({"--output-format", "xml"});
    return m_kit.altool(arguments);
}

void TestSimService::helpShowsVersionBanner_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("transporter");
    QTest::addColumn<QString>("banner");
    QTest::newRow("default, Xcode") << QByteArray() << false
                                    << "Copyright (c) 2009-2019, Apple Inc. Version 4.00.1181";
    QTest::newRow("default, Transporter")
        << QByteArray() << true << "Copyright (c) 2009-2019, Apple Inc. Version 4.00.1181";
    QTest::newRow("major version 3") << QByteArray(R"({"altoolMajorVersion": 3})") << false
                                     << "Copyright (c) 2009-2019, Apple Inc. Version 3.00.1181";
}

void TestSimService::helpShowsVersionBanner()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, transporter);
    QFETCH(QString, banner);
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
    QTest::newRow("expired identity left out")
        << QByteArray(R"js({"keychain": {"identities": [
            {"commonName": "Developer ID Application: Old Name (AB12CD34EF)", "sha1": "aa00000000000000000000000000000000000001", "team": "AB12CD34EF", "valid": false},
            {"commonName": "Developer ID Application: J. Doe (Lab) (ZZ99YY88XX)", "sha1": "BB00000000000000000000000000000000000002", "team": "ZZ99YY88XX"}]}})js")
        << QByteArray("  1) BB00000000000000000000000000000000000002 "
                      "\"Developer ID Application: J. Doe (Lab) (ZZ99YY88XX)\"\n"
                      "     1 valid identities found\n");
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
    QCOMPARE(run.out, listing);
}

void TestSimService::securityRefusesOtherCommands()
{
    const ToolRun unknown =
        m_kit.tool(QStringLiteral("/usr/bin/security"), args({"find-generic-password", "-s", "x"}));
    QVERIFY(unknown.status != 0);
    QVERIFY(unknown.out.isEmpty());
    QVERIFY(unknown.err.contains("Usage: security"));
    const ToolRun badOption = m_kit.tool(QStringLiteral("/usr/bin/security"), args({"find-identity", "-x"}));
    QVERIFY(badOption.status != 0);
    QVERIFY(badOption.err.contains("Usage: find-identity"));
}

void TestSimService::credentialFailures_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QStringList>("credentials");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown keychain item")
        << QByteArray() << args({"-u", "jane@example.com", "-p", "@keychain:no-such-item"})
        << "The specified item could not be found in the keychain.";
    QTest::newRow("unknown Apple ID")
        << QByteArray() << args({"-u", "john@example.com", "-p", "@keychain:notary-password"})
        << "Your Apple ID or password was entered incorrectly.";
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
    const ToolRun run = m_kit.altool(
        QStringList{QStringLiteral("--notarization-history"), QStringLiteral("0")} + credentials);
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QVERIFY2(NotaryTestKit::allLinesPrefixed(run.err), run.err.constData());
}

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
    QVERIFY(QUuid::fromString(uuid).isNull() == false);
    QCOMPARE(answer.value(QStringLiteral("success-message")).toString(),
        QStringLiteral("No errors uploading '%1'.").arg(zip));

    // Right after the upload: in progress, no log yet; the first line goes to standard error.
    const ToolRun info =
        m_kit.altool(QStringList{QStringLiteral("--notarization-info"), uuid} + NotaryTestKit::credentials());
    QCOMPARE(info.status, 0);
    QVERIFY2(
        info.out.contains("        Status: in progress\n    LogFileURL: (null)\n"), info.out.constData());
    QVERIFY(!info.out.contains("Status Code"));
    QVERIFY(NotaryTestKit::allLinesPrefixed(info.err));
    QVERIFY(info.err.endsWith("] No errors getting notarization info.\n"));

    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(uuid), QStringLiteral("invalid"), JudgingTimeoutMs);
    const ToolRun judged =
        m_kit.altool(QStringList{QStringLiteral("--notarization-info"), uuid} + NotaryTestKit::credentials());
    QVERIFY2(
        judged.out.contains("   Status Code: 2\nStatus Message: Package Invalid\n"), judged.out.constData());

    const QJsonObject log = QJsonDocument::fromJson(NotaryTestKit::fetch(m_kit.logFileUrl(uuid))).object();
    QCOMPARE(log.value(QStringLiteral("logFormatVersion")).toInt(), 1);
    QCOMPARE(log.value(QStringLiteral("jobId")).toString(), uuid);
    QCOMPARE(log.value(QStringLiteral("status")).toString(), QStringLiteral("Invalid"));
    QCOMPARE(log.value(QStringLiteral("archiveFilename")).toString(), QStringLiteral("Unsigned Tool.zip"));
    QFile file(zip);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(log.value(QStringLiteral("sha256")).toString(),
        QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    QVERIFY(log.value(QStringLiteral("ticketContents")).isNull());
    const QJsonArray issues = log.value(QStringLiteral("issues")).toArray();
    QVERIFY(!issues.isEmpty());
    const QJsonObject issue = issues.first().toObject();
    QCOMPARE(issue.value(QStringLiteral("message")).toString(), QStringLiteral("The binary is not signed."));
    QCOMPARE(issue.value(QStringLiteral("severity")).toString(), QStringLiteral("error"));
    QCOMPARE(issue.value(QStringLiteral("path")).toString(),
        QStringLiteral("Unsigned Tool.zip/Unsigned Tool.app/Contents/MacOS/Unsigned Tool"));
    QCOMPARE(issue.value(QStringLiteral("architecture")).toString(), QStringLiteral("x86_64"));
}

void TestSimService::acceptedCodeGetsTicket()
{
    const QString zip = m_kit.makeUnsignedAppZip(QStringLiteral("Signed"));
    const QString app = m_kit.scratch() + QStringLiteral("/Signed/Signed.app");
    const ToolRun sign = m_kit.tool(QStringLiteral("/usr/bin/codesign"),
        {QStringLiteral("-s"), QStringLiteral("Developer ID Application: Jane Doe"), QStringLiteral("-o"),
            QStringLiteral("runtime"), QStringLiteral("--timestamp"), app});
    QVERIFY2(sign.status == 0, sign.err.constData());
    QFile::remove(zip);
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
    QCOMPARE(tickets.size(), 1);
    const QString cdhash = tickets.first().toObject().value(QStringLiteral("cdhash")).toString();
    QCOMPARE(cdhash.size(), 40);

    const NotaryClient client(m_kit.service().port());
    const NotaryReply ticket = client.ticket(cdhash);
    QVERIFY(ticket.ok());
    QVERIFY(QByteArray::fromBase64(ticket.body.value(QStringLiteral("ticket")).toString().toLatin1())
                .contains(uuid.toLatin1()));
    const NotaryReply none = client.ticket(QString(40, QLatin1Char('0')));
    QVERIFY(!none.ok());
    QCOMPARE(none.failure->kind, NotaryFailure::Kind::NotFound);
}

void TestSimService::uploadAcceptsMultipartForm()
{
    QFile zip(m_kit.makeUnsignedAppZip(QStringLiteral("Form")));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const QByteArray bytes = zip.readAll();
    httplib::Client client("127.0.0.1", m_kit.service().port());
    const httplib::Headers headers{
        {"X-Notary-Apple-ID", "jane@example.com"}, {"X-Notary-Password", "abcd-efgh-ijkl-mnop"}};
    const httplib::MultipartFormDataItems form{{"file", bytes.toStdString(), "Form.zip", "application/zip"}};
    const httplib::Result result =
        client.Post("/uploads?primaryBundleId=org.example.form&filename=Form.zip", headers, form);
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    const QString uuid = QJsonDocument::fromJson(QByteArray::fromStdString(result->body))
                             .object()
                             .value(QStringLiteral("RequestUUID"))
                             .toString();
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(uuid), QStringLiteral("invalid"), JudgingTimeoutMs);
    const QJsonObject log = QJsonDocument::fromJson(NotaryTestKit::fetch(m_kit.logFileUrl(uuid))).object();
    QCOMPARE(log.value(QStringLiteral("sha256")).toString(),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

void TestSimService::infoAnswers239ForFirstQueries()
{
    QVERIFY(m_kit.service().loadScenario(R"({"infoStatus239Count": 2, "judgingDelaySeconds": 0})"));
    const QString uuid = m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Held")));
    QVERIFY(!uuid.isEmpty());
    const QStringList info =
        QStringList{QStringLiteral("--notarization-info"), uuid} + NotaryTestKit::credentials();
    for (int query = 1; query <= 2; ++query) {
        const ToolRun held = m_kit.altool(info);
        QCOMPARE(held.status, 239);
        QVERIFY2(held.err.contains("Could not find the RequestUUID."), held.err.constData());
        QVERIFY(NotaryTestKit::allLinesPrefixed(held.err));
    }
    QCOMPARE(m_kit.altool(info).status, 0);

    const ToolRun unknown = m_kit.altool(QStringList{QStringLiteral("--notarization-info"),
                                             QStringLiteral("00000000-0000-4000-8000-000000000000")}
        + NotaryTestKit::credentials());
    QCOMPARE(unknown.status, 239);
}

void TestSimService::failNextQueries()
{
    QVERIFY(m_kit.service().loadScenario(
        R"({"failNextQueries": {"count": 2, "status": 7, "message": "Try later."}})"));
    const ToolRun first = history(0, false);
    QCOMPARE(first.status, 7);
    QVERIFY2(first.err.contains("Try later."), first.err.constData());
    QVERIFY(
        !m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Between"))).isEmpty()); // uploads do not count
    QCOMPARE(history(0, true).status, 7);
    QCOMPARE(history(0, true).status, 0);
}

void TestSimService::refusedUploads_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("contracts") << QByteArray(R"({"refuseUploads": true})") << qint64(1048)
                               << "You must first sign the relevant contracts online.";
    QTest::newRow("already uploaded") << QByteArray(
        R"({"refuseUploads": {"code": -18000, "message": "ERROR ITMS-90732: The software asset has already been uploaded. The upload ID is 1b2c"}})")
                                      << qint64(-18000)
                                      << "ERROR ITMS-90732: The software asset has already been uploaded. "
                                         "The upload ID is 1b2c";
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
    const PropertyList errors = plistOf(run.out).value(QStringLiteral("product-errors"));
    QCOMPARE(errors.size(), 1);
    const PropertyList error = errors.items().first();
    QCOMPARE(error.value(QStringLiteral("code")).toInteger(), code);
    QCOMPARE(error.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(
        error.value(QStringLiteral("userInfo")).value(QStringLiteral("NSLocalizedDescription")).toString(),
        message);
    QVERIFY(plistOf(run.out).value(QStringLiteral("notarization-upload")).isNone());
    QVERIFY(QString::fromUtf8(run.err).contains(message));
    QVERIFY(history(0, false).out.contains("No items found.\n"));
}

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
        uploads.prepend(m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Paged%1").arg(i))));
        QVERIFY(!uploads.first().isEmpty());
    }
    QStringList listed;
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
        QCOMPARE(next == page + 1, page < 2);
    }
    QCOMPARE(listed, uploads); // newest first, each once

    const ToolRun text = history(0, false);
    QVERIFY2(text.out.startsWith("Notarization History - page 0\n\nDate "), text.out.constData());
    QVERIFY(text.out.contains(uploads.first().toLatin1()));
    QVERIFY(text.out.endsWith("\nNext page value: 1\n"));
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
    const PropertyList single = plistOf(m_kit.altool(list).out).value(QStringLiteral("providers"));
    QCOMPARE(single.size(), 1);
    QCOMPARE(single.items().first().value(QStringLiteral("ProviderShortname")).toString(),
        QStringLiteral("JaneDoeAB12"));
    QCOMPARE(
        single.items().first().value(QStringLiteral("WWDRTeamID")).toString(), QStringLiteral("AB12CD34EF"));

    QVERIFY(m_kit.service().loadScenario(twoTeams));
    const ToolRun listed = m_kit.altool(list);
    QCOMPARE(listed.status, 0);
    const PropertyList providers = plistOf(listed.out).value(QStringLiteral("providers"));
    QCOMPARE(providers.size(), 2);
    QCOMPARE(providers.items().at(1).value(QStringLiteral("ProviderShortname")).toString(),
        QStringLiteral("DoeLabsZZ99"));
    QCOMPARE(
        providers.items().at(1).value(QStringLiteral("ProviderName")).toString(), QStringLiteral("Doe Labs"));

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
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 0})"));
    const QString judged = m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("Before")));
    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(judged), QStringLiteral("invalid"), JudgingTimeoutMs);
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 3})"));
    const QString pending = m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("During")));
    QVERIFY(!pending.isEmpty());
    QVERIFY(m_kit.service().stop());
    QVERIFY(m_kit.service().start());

    QTRY_COMPARE_WITH_TIMEOUT(m_kit.infoStatus(pending), QStringLiteral("invalid"), JudgingTimeoutMs);
    QCOMPARE(m_kit.infoStatus(judged), QStringLiteral("invalid"));
    const QString url = m_kit.logFileUrl(judged);
    QVERIFY2(url.contains(QStringLiteral(":%1/").arg(m_kit.service().port())), qPrintable(url));
    QCOMPARE(
        QJsonDocument::fromJson(NotaryTestKit::fetch(url)).object().value(QStringLiteral("jobId")).toString(),
        judged);
    const ToolRun page = history(0, false);
    QVERIFY(page.out.contains(judged.toLatin1()) && page.out.contains(pending.toLatin1()));
}

void TestSimService::toolFailureRules()
{
    QVERIFY(m_kit.service().loadScenario(R"({"toolFailures": [
        {"tool": "altool", "call": 2, "status": 9, "stderr": "second call fails\n"},
        {"tool": "altool", "pathPattern": "*/broken*.zip", "status": 4, "stderr": "broken\n"},
        {"tool": "security", "call": 1, "status": 51, "stderr": "locked\n"}]})"));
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
    QVERIFY(!m_kit.upload(m_kit.makeUnsignedAppZip(QStringLiteral("fine"))).isEmpty());

    const ToolRun locked = m_kit.tool(QStringLiteral("/usr/bin/security"), args({"find-identity", "-v"}));
    QCOMPARE(locked.status, 51);
    QCOMPARE(locked.err, QByteArray("locked\n"));
    QCOMPARE(m_kit.tool(QStringLiteral("/usr/bin/security"), args({"find-identity", "-v"})).status, 0);
}

void TestSimService::controlCommand()
{
    SimulatorService &service = m_kit.service();
    const int port = service.port();
    QVERIFY(service.control({QStringLiteral("start")})); // already running: same service
    QVERIFY(service.control({QStringLiteral("status")}));
    QVERIFY(NotaryClient(port).isHealthy());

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

    QVERIFY(service.stop());
    QVERIFY(!service.control({QStringLiteral("status")})); // exit 3 when stopped
    QVERIFY(!NotaryClient(port).isHealthy());
    QVERIFY(!service.control({QStringLiteral("bogus")}));
}

QTEST_GUILESS_MAIN(TestSimService)
#include "tst_sim_service.moc"
