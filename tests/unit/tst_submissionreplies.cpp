// The reply parsers of a submission: the upload's property list, the notary log's issue summary,
// and which log addresses are fetched. (The status reply's lines are tested with NotaryReplies.)
#include "job/NotaryLogFetch.h"
#include "job/SubmissionReplies.h"

#include <QTcpServer>
#include <QTest>

namespace {

// Wraps the body in a plist whose root is one dict, so the body has to be whole key and value
// pairs; the rows build good and bad replies by varying the body.
QByteArray uploadPlist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
        + body + "</dict></plist>\n";
}

// The UUID sits one dict below the root, under notarization-upload. The same text is repeated as
// the expected value in uploadReply_data(), so the two must change together.
const QByteArray uuidEntry = "<key>notarization-upload</key><dict><key>RequestUUID</key>"
                             "<string>edc8e846-d6cb-4ef6-9e5e-cb4fcdd7e2e1</string></dict>";
const QByteArray messageEntry =
    "<key>success-message</key><string>No errors uploading 'My App.zip'.</string>";

} // namespace

// Qt Test pairs the slots by name: it calls a slot ending in _data first, then the slot without
// that ending once for each row. Renaming one of a pair cuts the test off from its rows.
class tst_submissionreplies : public QObject {
    Q_OBJECT

private slots:
    void uploadReply_data();
    void uploadReply();
    void issueSummary_data();
    void issueSummary();
    void logAddressesFetched_data();
    void logAddressesFetched();
    void silentServerIsGivenUp();
};

void tst_submissionreplies::uploadReply_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("uuid"); // empty: none
    QTest::addColumn<QString>("message");

    const QString uuid = QStringLiteral("edc8e846-d6cb-4ef6-9e5e-cb4fcdd7e2e1");
    const QString message = QStringLiteral("No errors uploading 'My App.zip'.");
    QTest::newRow("altool's reply") << uploadPlist(uuidEntry + messageEntry) << uuid << message;
    QTest::newRow("no success message") << uploadPlist(uuidEntry) << uuid << QString();
    QTest::newRow("message without uuid") << uploadPlist(messageEntry) << QString() << message;
    // The right key in the wrong place yields no UUID: the parser has to look inside the
    // notarization-upload dict.
    QTest::newRow("uuid at the root only")
        << uploadPlist("<key>RequestUUID</key><string>abc</string>") << QString() << QString();
    // A value of another type counts as missing; the integer is not turned into the text "5".
    QTest::newRow("uuid not a string") << uploadPlist("<key>notarization-upload</key><dict><key>RequestUUID"
                                                      "</key><integer>5</integer></dict>")
                                       << QString() << QString();
    // An empty string is treated as no UUID at all, so a caller that gets a UUID can rely on it
    // holding text.
    QTest::newRow("empty uuid") << uploadPlist(
        "<key>notarization-upload</key><dict><key>RequestUUID</key><string></string></dict>")
                                << QString() << QString();
    // Well-formed as a property list, but with no dict at the root there are no keys to look up.
    QTest::newRow("root is an array")
        << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>") << QString()
        << QString();
    QTest::newRow("empty output") << QByteArray() << QString() << QString();
    QTest::newRow("plain text") << QByteArray("No errors uploading.\n") << QString() << QString();
    // The first 120 bytes end inside the DOCTYPE's address, before the plist element opens, so the
    // XML reader meets an unfinished document.
    QTest::newRow("cut short") << uploadPlist(uuidEntry).left(120) << QString() << QString();
}

void tst_submissionreplies::uploadReply()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, uuid);
    QFETCH(QString, message);
    const SubmissionReplies::UploadReply reply = SubmissionReplies::uploadReply(output);
    // An absent UUID and an empty one look alike after value_or(), so the next comparison checks
    // presence separately. The message is compared through value_or() alone, which leaves absent
    // and empty the same there.
    QCOMPARE(reply.requestUUID.value_or(QString()), uuid);
    QCOMPARE(reply.requestUUID.has_value(), !uuid.isEmpty());
    QCOMPARE(reply.successMessage.value_or(QString()), message);
}

void tst_submissionreplies::issueSummary_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("hasSummary");
    QTest::addColumn<QString>("summary");

    // Each issue starts with a line break, lists its text entries as "key: value" and closes with
    // ten dashes. The keys come out sorted: severity is first in the document but last in the
    // summary. The null code and the number 7 are dropped.
    QTest::newRow("two issues, numbers and null left out")
        << QByteArray(R"({"status": "Accepted", "issues": [
               {"severity": "warning", "code": null, "path": "a.zip/x", "message": "M1", "architecture": 7},
               {"severity": "error", "path": "a.zip/y", "message": "M2"}]})")
        << true
        << QStringLiteral("\nmessage: M1\npath: a.zip/x\nseverity: warning\n----------\n"
                          "message: M2\npath: a.zip/y\nseverity: error\n----------");
    // An empty array is a summary with no text, which differs from having no summary; hence the
    // separate hasSummary column.
    QTest::newRow("empty array") << QByteArray(R"({"issues": []})") << true << QString();
    // An element that is not an object still gets its closing dashes, only without any entries
    // above them.
    QTest::newRow("an issue that is not an object")
        << QByteArray(R"({"issues": ["text"]})") << true << QStringLiteral("\n----------");
    // From here on no summary exists: the issues entry has to be an array inside a root object,
    // and anything else gives an empty optional instead of an error.
    QTest::newRow("issues null") << QByteArray(R"({"issues": null})") << false << QString();
    QTest::newRow("no issues entry") << QByteArray(R"({"status": "Accepted"})") << false << QString();
    QTest::newRow("issues an object") << QByteArray(R"({"issues": {"a": "b"}})") << false << QString();
    QTest::newRow("not JSON") << QByteArray("<html>Not found</html>") << false << QString();
    QTest::newRow("root an array") << QByteArray(R"([{"issues": []}])") << false << QString();
}

void tst_submissionreplies::issueSummary()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, hasSummary);
    QFETCH(QString, summary);
    const std::optional<QString> found = SubmissionReplies::issueSummary(document);
    QCOMPARE(found.has_value(), hasSummary);
    QCOMPARE(found.value_or(QString()), summary);
}

void tst_submissionreplies::logAddressesFetched_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("fetched");

    QTest::newRow("https") << QStringLiteral("https://osxapps-ssl.itunes.apple.com/x/developer_log.json")
                           << true;
    // Plain http passes for the loopback host, written as an IPv4 address, an IPv6 address or a
    // name, with or without a port.
    QTest::newRow("http to 127.0.0.1") << QStringLiteral("http://127.0.0.1:4711/logs/u.json") << true;
    QTest::newRow("http to ::1") << QStringLiteral("http://[::1]:4711/logs/u.json") << true;
    QTest::newRow("http to localhost") << QStringLiteral("http://localhost/logs/u.json") << true;
    QTest::newRow("http elsewhere") << QStringLiteral("http://example.com/log.json") << false;
    // An address in a private network is not loopback, so it is refused over http like a public
    // host.
    QTest::newRow("http to a private address") << QStringLiteral("http://192.168.1.2/log.json") << false;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.com/log.json") << false;
    // Parsed as a URL this is a relative path with neither scheme nor host, so it is refused like
    // the other rows without a fetchable address.
    QTest::newRow("(null)") << QStringLiteral("(null)") << false;
    QTest::newRow("no host") << QStringLiteral("https:///log.json") << false;
}

void tst_submissionreplies::logAddressesFetched()
{
    QFETCH(QString, address);
    QFETCH(bool, fetched);
    // refusalFor() gives the reason for a refusal, and empty text means the address may be
    // fetched.
    QCOMPARE(NotaryLogFetch::refusalFor(QUrl(address, QUrl::StrictMode)).isEmpty(), fetched);
    // Only refused addresses go on to fetch(), which must turn them down by itself. The accepted
    // ones are not requested, so the result does not depend on their hosts being reachable.
    if (!fetched)
        QVERIFY(!NotaryLogFetch::fetch(address).ok());
}

// A loopback server that accepts and never answers: the fetch gives up at its limit instead of
// holding the polling pass.
void tst_submissionreplies::silentServerIsGivenUp()
{
    // The system completes the connection from the listen queue, so the client gets through
    // although the test takes no connection and sends no reply. Leaving out the port lets the
    // system pick a free one, which serverPort() then reports.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("http://127.0.0.1:%1/logs/u.json").arg(server.serverPort());
    const Result<QByteArray> fetched = NotaryLogFetch::fetch(address, std::chrono::milliseconds(300));
    QVERIFY(!fetched.ok());
    // The wording of the error matters: a refused connection would also fail, but it would not
    // show that the time limit ended the fetch.
    QVERIFY2(fetched.error().startsWith(QStringLiteral("no answer within")), qPrintable(fetched.error()));
}

QTEST_GUILESS_MAIN(tst_submissionreplies)
#include "tst_submissionreplies.moc"
