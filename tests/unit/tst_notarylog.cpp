// The notary log: its issue summary, and which addresses are fetched and how far.
#include "job/NotaryLogFetch.h"
#include "job/NotaryLogIssues.h"

#include <QTcpServer>
#include <QTest>

namespace {

} // namespace

class TestNotaryLog : public QObject {
    Q_OBJECT

private slots:
    void issueSummary_data();
    void issueSummary();
    void logAddressesFetched_data();
    void logAddressesFetched();
    void silentServerIsGivenUp();
};

void TestNotaryLog::issueSummary_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("hasSummary");
    QTest::addColumn<QString>("summary");

    // Only entries with text values are listed, in alphabetical order of their keys, so the null
    // code and the architecture 7 disappear. Each issue starts on a new line and ends with a row
    // of dashes, with no line break after the last.
    QTest::newRow("two issues, numbers and null left out")
        << QByteArray(R"({"status": "Accepted", "issues": [
               {"severity": "warning", "code": null, "path": "a.zip/x", "message": "M1", "architecture": 7},
               {"severity": "error", "path": "a.zip/y", "message": "M2"}]})")
        << true
        << QStringLiteral("\nmessage: M1\npath: a.zip/x\nseverity: warning\n----------\n"
                          "message: M2\npath: a.zip/y\nseverity: error\n----------");
    // An empty array still gives a summary, though an empty one. That differs from a document
    // without an issues array, which gives none.
    QTest::newRow("empty array") << QByteArray(R"({"issues": []})") << true << QString();
    // The element is not skipped: it has no entries to list but keeps its row of dashes.
    QTest::newRow("an issue that is not an object")
        << QByteArray(R"({"issues": ["text"]})") << true << QStringLiteral("\n----------");
    QTest::newRow("issues null") << QByteArray(R"({"issues": null})") << false << QString();
    QTest::newRow("no issues entry") << QByteArray(R"({"status": "Accepted"})") << false << QString();
    QTest::newRow("issues an object") << QByteArray(R"({"issues": {"a": "b"}})") << false << QString();
    QTest::newRow("not JSON") << QByteArray("<html>Not found</html>") << false << QString();
    // The root has to be an object; the issues array inside the element is not searched for.
    QTest::newRow("root an array") << QByteArray(R"([{"issues": []}])") << false << QString();
}

void TestNotaryLog::issueSummary()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, hasSummary);
    QFETCH(QString, summary);
    const std::optional<QString> found = NotaryLogIssues::issueSummary(document);
    // Compared before the text, because value_or turns a missing summary into an empty string, and
    // the next line could not tell the two apart.
    QCOMPARE(found.has_value(), hasSummary);
    QCOMPARE(found.value_or(QString()), summary);
}

void TestNotaryLog::logAddressesFetched_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("fetched");

    QTest::newRow("https") << QStringLiteral("https://osxapps-ssl.itunes.apple.com/x/developer_log.json")
                           << true;
    QTest::newRow("http to 127.0.0.1") << QStringLiteral("http://127.0.0.1:4711/logs/u.json") << true;
    QTest::newRow("http to ::1") << QStringLiteral("http://[::1]:4711/logs/u.json") << true;
    // Plain http passes for this machine only, by either loopback address or by name. A private
    // network address is refused like any other host.
    QTest::newRow("http to localhost") << QStringLiteral("http://localhost/logs/u.json") << true;
    QTest::newRow("http elsewhere") << QStringLiteral("http://example.com/log.json") << false;
    QTest::newRow("http to a private address") << QStringLiteral("http://192.168.1.2/log.json") << false;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.com/log.json") << false;
    // This is literal text in place of an address. It has no scheme, so it has to be refused like
    // the other rows marked false.
    QTest::newRow("(null)") << QStringLiteral("(null)") << false;
    QTest::newRow("no host") << QStringLiteral("https:///log.json") << false;
}

void TestNotaryLog::logAddressesFetched()
{
    QFETCH(QString, address);
    QFETCH(bool, fetched);
    // refusalFor returns the reason for a refusal, and an empty string means the address may be
    // fetched.
    QCOMPARE(NotaryLogFetch::refusalFor(QUrl(address, QUrl::StrictMode)).isEmpty(), fetched);
    // Only refused addresses are passed to fetch, so the test does not depend on the network. It
    // also shows that fetch applies the refusal itself and does not leave it to its callers.
    if (!fetched)
        QVERIFY(!NotaryLogFetch::fetch(address).ok());
}

// A loopback server that accepts and never answers: the fetch gives up at its limit instead of
// holding the polling pass.
void TestNotaryLog::silentServerIsGivenUp()
{
    QTcpServer server;
    // With no port given, the system picks a free one, which the address below takes from
    // serverPort().
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("http://127.0.0.1:%1/logs/u.json").arg(server.serverPort());
    // The limit is shortened to 300 milliseconds to keep the test quick.
    const Result<QByteArray> fetched = NotaryLogFetch::fetch(address, {}, std::chrono::milliseconds(300));
    QVERIFY(!fetched.ok());
    // The wording matters: a refused connection would also fail, but would not show that the time
    // limit works.
    QVERIFY2(fetched.error().startsWith(QStringLiteral("no answer within")), qPrintable(fetched.error()));
}

QTEST_GUILESS_MAIN(TestNotaryLog)
#include "tst_notarylog.moc"
