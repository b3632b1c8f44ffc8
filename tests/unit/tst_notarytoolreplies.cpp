#include "job/NotarytoolNotaryClient.h"
#include "job/NotarytoolReplies.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using Kind = NotaryError::Kind;
using State = SubmissionStatus::State;
Q_DECLARE_METATYPE(NotaryError::Kind)
Q_DECLARE_METATYPE(SubmissionStatus::State)

namespace {

TavoTaskResponse response(qint64 status, const QByteArray &output, const QByteArray &error = {})
{
    TavoTaskResponse result;
    result.status = status;
    result.outputData = output;
    result.errorData = error;
    return result;
}

const QByteArray infoAccepted =
    R"({"createdDate":"2027-01-04T20:10:00.000Z","id":"4f2a-id","message":"Successfully received submission info","name":"App.zip","status":"Accepted"})";
const QByteArray infoInvalid =
    R"({"createdDate":"2027-01-04T20:10:00.000Z","id":"4f2a-id","message":"Successfully received submission info","name":"App.zip","status":"Invalid"})";
const QByteArray infoInProgress =
    R"({"createdDate":"2027-01-04T20:10:00.000Z","id":"4f2a-id","message":"Successfully received submission info","name":"App.zip","status":"In Progress"})";
const QByteArray strayLine = "Warning: the keychain profile is read from the login keychain.\n";
const QByteArray unauthorized = "Error: HTTP status code: 401. Invalid credentials. Username or password is "
                                "incorrect. Use the app-specific password generated at appleid.apple.com. "
                                "Ensure that all authentication arguments are correct.\n";

} // namespace

class TestNotarytoolReplies : public QObject {
    Q_OBJECT

private slots:
    void info_data();
    void info();
    void infoErrors_data();
    void infoErrors();
    void submit_data();
    void submit();
    void history_data();
    void history();
    void logDocument();
    void signIn();
};

// Judged by the JSON status whatever the exit status, and whatever stray line surrounds it.
void TestNotarytoolReplies::info_data()
{
    QTest::addColumn<TavoTaskResponse>("reply");
    QTest::addColumn<State>("state");

    QTest::newRow("accepted") << response(0, infoAccepted + "\n") << State::Accepted;
    QTest::newRow("in progress") << response(0, infoInProgress + "\n") << State::InProgress;
    QTest::newRow("invalid, exit 0") << response(0, infoInvalid + "\n") << State::Invalid;
    QTest::newRow("rejected") << response(0, QByteArray(infoAccepted).replace("Accepted", "Rejected"))
                              << State::Rejected;
    QTest::newRow("invalid with exit 1 is still the verdict")
        << response(1, infoInvalid + "\n") << State::Invalid;
    QTest::newRow("stray line before") << response(0, strayLine + infoAccepted + "\n") << State::Accepted;
    QTest::newRow("stray line after") << response(0, infoInvalid + "\n" + strayLine) << State::Invalid;
    QTest::newRow("stray lines around, pretty printed") << response(
        0, strayLine + QJsonDocument::fromJson(infoAccepted).toJson(QJsonDocument::Indented) + strayLine)
                                                        << State::Accepted;
    QTest::newRow("a brace in a stray line")
        << response(0, "note: {profile} read\n" + infoAccepted + "\n") << State::Accepted;
}

void TestNotarytoolReplies::info()
{
    QFETCH(TavoTaskResponse, reply);
    const NotaryResult<SubmissionStatus> status = NotarytoolReplies::infoFrom(reply);
    QVERIFY2(status.ok(), qPrintable(status.ok() ? QString() : status.error().message));
    QTEST(status->state, "state");
    QVERIFY(status->text.contains(QStringLiteral("RequestUUID: 4f2a-id")));
}

void TestNotarytoolReplies::infoErrors_data()
{
    QTest::addColumn<TavoTaskResponse>("reply");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("said");

    QTest::newRow("401 on standard error")
        << response(1, {}, unauthorized) << Kind::CredentialsRefused << "HTTP status code: 401";
    QTest::newRow("401 on standard output")
        << response(1, unauthorized) << Kind::CredentialsRefused << "HTTP status code: 401";
    QTest::newRow("unknown id yet") << response(
        1, {}, "Error: HTTP status code: 404. Submission does not exist or does not belong to your team.\n")
                                    << Kind::NotFoundYet << "404";
    QTest::newRow("rate limited") << response(1, {}, "Error: HTTP status code: 429. Too many requests.\n")
                                  << Kind::RateLimited << "429";
    QTest::newRow("server") << response(1, {}, "Error: HTTP status code: 503. Service Unavailable.\n")
                            << Kind::Server << "503";
    QTest::newRow("offline") << response(1, {}, "Error: The Internet connection appears to be offline.\n")
                             << Kind::Network << "offline";
    QTest::newRow("no such profile") << response(
        1, {}, "Error: No Keychain password item found for profile: ghost\n")
                                     << Kind::CredentialsRefused << "ghost";
    QTest::newRow("other error text")
        << response(1, {}, "Error: something else\n") << Kind::Failed << "something else";
    QTest::newRow("error as JSON message with status 1") << response(1,
        R"({"message":"Error: HTTP status code: 401. Unable to authenticate."})"
        "\n") << Kind::CredentialsRefused << "Error 1 fetching info: Error: HTTP status code: 401. Unable";
    QTest::newRow("exit 0, not JSON")
        << response(0, "Processing complete\n") << Kind::UnreadableReply << "Processing complete";
    QTest::newRow("exit 0, nothing") << response(0, {}) << Kind::EmptyReply << "Nothing came back";
    QTest::newRow("exit 0, JSON without status")
        << response(0, R"({"id":"4f2a-id","message":"ok"})") << Kind::UnreadableReply << "\"status\"";
    QTest::newRow("status never given")
        << response(0, QByteArray(infoAccepted).replace("Accepted", "Approved")) << Kind::UnreadableReply
        << "Approved";
    QTest::newRow("status in another case")
        << response(0, QByteArray(infoAccepted).replace("Accepted", "accepted")) << Kind::UnreadableReply
        << "accepted";
    QTest::newRow("truncated JSON") << response(0, infoAccepted.left(60)) << Kind::UnreadableReply << "4f2a";
}

void TestNotarytoolReplies::infoErrors()
{
    QFETCH(TavoTaskResponse, reply);
    QFETCH(QString, said);
    const NotaryResult<SubmissionStatus> status = NotarytoolReplies::infoFrom(reply);
    QVERIFY(!status.ok());
    QTEST(status.error().kind, "kind");
    QVERIFY2(status.error().message.contains(said) || status.error().detail.contains(said),
        qPrintable(status.error().message + QLatin1Char('|') + status.error().detail));
}

void TestNotarytoolReplies::submit_data()
{
    QTest::addColumn<TavoTaskResponse>("reply");
    QTest::addColumn<QString>("id"); // empty: an error
    QTest::addColumn<Kind>("kind");

    QTest::newRow("uploaded") << response(0,
        R"({"id":"9c1e-id","message":"Successfully uploaded file","status":"In Progress"})"
        "\n") << "9c1e-id" << Kind::Failed;
    QTest::newRow("stray line before")
        << response(0, strayLine + R"({"id":"9c1e-id","message":"Successfully uploaded file"})") << "9c1e-id"
        << Kind::Failed;
    QTest::newRow("no id") << response(0, R"({"message":"Successfully uploaded file"})") << QString()
                           << Kind::UnreadableReply;
    QTest::newRow("refused") << response(1, {}, unauthorized) << QString() << Kind::CredentialsRefused;
    QTest::newRow("plain text") << response(0, "Conducting pre-submission checks for App.zip...\n")
                                << QString() << Kind::UnreadableReply;
}

void TestNotarytoolReplies::submit()
{
    QFETCH(TavoTaskResponse, reply);
    QFETCH(QString, id);
    const NotaryResult<UploadReceipt> receipt = NotarytoolReplies::submitFrom(reply);
    if (id.isEmpty()) {
        QVERIFY(!receipt.ok());
        QTEST(receipt.error().kind, "kind");
        return;
    }
    QVERIFY(receipt.ok());
    QCOMPARE(receipt->submissionID, id);
    QCOMPARE(receipt->message, std::optional<QString>(QStringLiteral("Successfully uploaded file")));
}

void TestNotarytoolReplies::history_data()
{
    QTest::addColumn<TavoTaskResponse>("reply");
    QTest::addColumn<QStringList>("ids"); // absent: an error
    QTest::addColumn<bool>("ok");

    const QByteArray two =
        R"({"history":[{"createdDate":"2027-01-04T20:10:00.000Z","id":"b-2","name":"B.zip","status":"In Progress"},{"createdDate":"2027-01-03T10:00:00.000Z","id":"a-1","name":"A.zip","status":"Accepted"}],"message":"Successfully received submission history."})";
    QTest::newRow("two") << response(0, two + "\n") << QStringList{"b-2", "a-1"} << true;
    QTest::newRow("two, stray line after")
        << response(0, two + "\n" + strayLine) << QStringList{"b-2", "a-1"} << true;
    QTest::newRow("none") << response(0, R"({"history":[],"message":"No submission history."})")
                          << QStringList() << true;
    QTest::newRow("no history field")
        << response(0, R"({"message":"Successfully received submission history."})") << QStringList()
        << false;
    QTest::newRow("entry without id")
        << response(0, R"({"history":[{"status":"Accepted"}],"message":""})") << QStringList() << false;
    QTest::newRow("refused") << response(1, {}, unauthorized) << QStringList() << false;
}

void TestNotarytoolReplies::history()
{
    QFETCH(TavoTaskResponse, reply);
    QFETCH(QStringList, ids);
    QFETCH(bool, ok);
    const NotaryResult<QList<HistoryEntry>> entries = NotarytoolReplies::historyFrom(reply);
    QCOMPARE(entries.ok(), ok);
    if (!ok)
        return;
    QStringList found;
    for (const HistoryEntry &entry : *entries)
        found.append(entry.submissionID);
    QCOMPARE(found, ids);
}

// The log is printed over many lines; a stray line must not hide it, and a reply without jobId is
// no log.
void TestNotarytoolReplies::logDocument()
{
    const QByteArray log = R"({
  "logFormatVersion": 1,
  "jobId": "4f2a-id",
  "status": "Invalid",
  "statusSummary": "Archive contains critical validation errors",
  "statusCode": 4000,
  "sha256": "ab12",
  "ticketContents": null,
  "issues": [{"severity": "error", "message": "The binary is not signed."}]
})";
    const NotaryResult<QByteArray> read =
        NotarytoolReplies::logFrom(response(0, strayLine + log + "\n" + strayLine));
    QVERIFY(read.ok());
    const QJsonObject object = QJsonDocument::fromJson(*read).object();
    QCOMPARE(object.value(QStringLiteral("statusCode")).toInt(), 4000);
    QCOMPARE(object.value(QStringLiteral("sha256")).toString(), QStringLiteral("ab12"));

    QVERIFY(!NotarytoolReplies::logFrom(response(0, R"({"message":"ok"})")).ok());
    const NotaryResult<QByteArray> missing = NotarytoolReplies::logFrom(response(1, {},
        "Error: HTTP status code: 404. Submission log is not yet available or submissionId does not "
        "exist.\n"));
    QVERIFY(!missing.ok());
    QCOMPARE(missing.error().kind, Kind::NotFoundYet);
}

// notarytool signs in with a profile or a key file, never with a password.
void TestNotarytoolReplies::signIn()
{
    const NotaryResult<NotarytoolSignIn> profile =
        NotarytoolNotaryClient::signInFor(ProfileCredentials{QStringLiteral(" dev ")});
    QVERIFY(profile.ok());
    QCOMPARE(std::get<NotarytoolProfile>(*profile).name, QStringLiteral("dev"));
    QVERIFY(!NotarytoolNotaryClient::signInFor(ProfileCredentials{}).ok());

    const NotaryResult<NotarytoolSignIn> file = NotarytoolNotaryClient::signInFor(APIKeyCredentials{
        QStringLiteral("iss"), QStringLiteral("K1"), QStringLiteral("/k/AuthKey_K1.p8"), {}});
    QVERIFY(file.ok());
    QCOMPARE(std::get<NotarytoolKeyFile>(*file).path, QStringLiteral("/k/AuthKey_K1.p8"));
    const NotaryResult<NotarytoolSignIn> stored = NotarytoolNotaryClient::signInFor(
        APIKeyCredentials{QStringLiteral("iss"), QStringLiteral("K1"), {}, QStringLiteral("AuthKey_K1")});
    QVERIFY(!stored.ok());
    QCOMPARE(stored.error().kind, Kind::CredentialsRefused);

    const NotaryResult<NotarytoolSignIn> appleID = NotarytoolNotaryClient::signInFor(
        AppleIDCredentials{QStringLiteral("dev@example.com"), QStringLiteral("AC_PASSWORD"), {}});
    QVERIFY(!appleID.ok());
    QVERIFY(appleID.error().message.contains(QStringLiteral("keychain profile")));
}

QTEST_GUILESS_MAIN(TestNotarytoolReplies)
#include "tst_notarytoolreplies.moc"
