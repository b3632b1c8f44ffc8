// The readers of the notary service's answers and the other pure decisions of the look-ups and
// the staple-only run.
#include "JobTestDoubles.h"
#include "job/AltoolNotaryClient.h"
#include "job/AltoolReplies.h"
#include "job/ProvidersWorkflow.h"
#include "job/RequestInfoWorkflow.h"
#include "job/StapleOnlyWorkflow.h"

#include <QTest>

#include <limits>

namespace {

// Both parts may be empty; an empty nextPage leaves the key out, which the missing next page rows
// rely on. The two values are filled in by a single arg() call, so a percent sign within items is
// not taken for a placeholder.
QByteArray historyXml(const QString &nextPage, const QString &items = {})
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>notarization-history</key><dict>%1%2</dict></dict></plist>\n")
        .arg(items, nextPage)
        .toUtf8();
}

QString nextPageKey(qint64 value)
{
    return QStringLiteral("<key>next-page</key><integer>%1</integer>").arg(value);
}

// Empty records give a property list whose root dictionary has no entries, as the row without a
// providers entry needs.
QByteArray providersXml(const QString &records)
{
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>%1</dict></plist>\n")
        .arg(records)
        .toUtf8();
}

// Placeholders follow the argument numbers, not their place in the text: %2, the name, comes first
// and %1, the short name, second. The values go in unescaped, so they must be valid XML text.
QString provider(const QString &shortName, const QString &name, const QString &team)
{
    return QStringLiteral("<dict><key>ProviderName</key><string>%2</string><key>ProviderShortname</key>"
                          "<string>%1</string><key>PublicID</key><string>x</string><key>WWDRTeamID</key>"
                          "<string>%3</string></dict>")
        .arg(shortName, name, team);
}

// Unlike the other builders this one adds the DOCTYPE line, so the reader is also tried on a
// document that carries one. The body is inserted as it stands.
QByteArray uploadPlist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
        + body + "</dict></plist>\n";
}

// The UUID here and the message below must match the expected texts at the top of
// uploadReply_data(). They are separate pieces so that rows can leave out either one.
const QByteArray uuidEntry = "<key>notarization-upload</key><dict><key>RequestUUID</key>"
                             "<string>edc8e846-d6cb-4ef6-9e5e-cb4fcdd7e2e1</string></dict>";
const QByteArray messageEntry =
    "<key>success-message</key><string>No errors uploading 'My App.zip'.</string>";

} // namespace

// Each check is a pair of slots: Qt Test runs the one ending in _data first and then calls its
// partner once for each row, matching them by name. The two without a _data slot run once. The
// functions under test get their whole input as arguments, so no service, tool or network is
// involved.
class TestAltoolReplies : public QObject {
    Q_OBJECT

private slots:
    void uploadReply_data();
    void uploadReply();
    void requestState_data();
    void requestState();
    void logFileURL_data();
    void logFileURL();
    void xmlHistoryPage_data();
    void xmlHistoryPage();
    void plainHistoryPage_data();
    void plainHistoryPage();
    void lastPageNumberHasNoNext();
    void newestRequestUUID_data();
    void newestRequestUUID();
    void providerSheet_data();
    void providerSheet();
    void clipboardUUID_data();
    void clipboardUUID();
    void incorrectApplicationQuestion_data();
    void incorrectApplicationQuestion();
    void signatureCheck_data();
    void signatureCheck();
    void stapleOnlyBanner();
};

// The rows go from a full reply through entries that are missing, misplaced or of the wrong type
// to output that is no property list at all. An unusable reply is expected to give empty fields,
// not an error.
void TestAltoolReplies::uploadReply_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("uuid"); // empty: none
    QTest::addColumn<QString>("message");

    const QString uuid = QStringLiteral("edc8e846-d6cb-4ef6-9e5e-cb4fcdd7e2e1");
    const QString message = QStringLiteral("No errors uploading 'My App.zip'.");
    QTest::newRow("altool's reply") << uploadPlist(uuidEntry + messageEntry) << uuid << message;
    QTest::newRow("no success message") << uploadPlist(uuidEntry) << uuid << QString();
    // The two fields are read independently: a missing UUID must not hide the message.
    QTest::newRow("message without uuid") << uploadPlist(messageEntry) << QString() << message;
    // A RequestUUID counts only inside the notarization-upload dictionary.
    QTest::newRow("uuid at the root only")
        << uploadPlist("<key>RequestUUID</key><string>abc</string>") << QString() << QString();
    // The integer 5 must not be turned into the text "5".
    QTest::newRow("uuid not a string") << uploadPlist("<key>notarization-upload</key><dict><key>RequestUUID"
                                                      "</key><integer>5</integer></dict>")
                                       << QString() << QString();
    // An entry that is there but empty counts as no UUID.
    QTest::newRow("empty uuid") << uploadPlist(
        "<key>notarization-upload</key><dict><key>RequestUUID</key><string></string></dict>")
                                << QString() << QString();
    // Well-formed XML whose root holds no keys to look up.
    QTest::newRow("root is an array")
        << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>") << QString()
        << QString();
    QTest::newRow("empty output") << QByteArray() << QString() << QString();
    QTest::newRow("plain text") << QByteArray("No errors uploading.\n") << QString() << QString();
    // The first 120 bytes end inside the DOCTYPE line, which runs from byte 40 to byte 142, so not
    // even the plist element is left.
    QTest::newRow("cut short") << uploadPlist(uuidEntry).left(120) << QString() << QString();
}

void TestAltoolReplies::uploadReply()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, uuid);
    QFETCH(QString, message);
    const AltoolReplies::UploadReply reply = AltoolReplies::uploadReply(output);
    QCOMPARE(reply.requestUUID.value_or(QString()), uuid);
    // value_or() makes a missing UUID and an empty one look alike, so this line insists that the
    // empty rows give no value at all.
    QCOMPARE(reply.requestUUID.has_value(), !uuid.isEmpty());
    QCOMPARE(reply.successMessage.value_or(QString()), message);
}

// The state is expected in lower case and without blanks around it; "No result" stands for a reply
// that has none.
void TestAltoolReplies::requestState_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("state");
    // The indented Status line is the one wanted, not the Status Code line after it.
    QTest::newRow("success") << "   RequestUUID: x\n        Status: success\n   Status Code: 0\n"
                             << "success";
    QTest::newRow("mixed case and a blank") << "Status: In Progress \n"
                                            << "in progress";
    // Both lines begin with "Status" but have another word before the colon, so neither may match.
    QTest::newRow("Status Code is not a state") << "Status Code: 2\nStatus Message: Package Invalid\n"
                                                << "No result";
    QTest::newRow("no status line") << "No errors getting notarization info.\n"
                                    << "No result";
    // A Status line with nothing after the colon is passed over, and the next one gives the state.
    QTest::newRow("empty state") << "Status: \nStatus: invalid\n"
                                 << "invalid";
    // The carriage return must not become part of the state.
    QTest::newRow("carriage returns") << "Status: invalid\r\n"
                                      << "invalid";
}

void TestAltoolReplies::requestState()
{
    QFETCH(QString, reply);
    QFETCH(QString, state);
    QCOMPARE(AltoolReplies::requestState(reply), state);
}

void TestAltoolReplies::logFileURL_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<std::optional<QString>>("address");
    QTest::newRow("address") << "    LogFileURL: http://127.0.0.1:5/logs/a.json\n"
                             << std::optional(QStringLiteral("http://127.0.0.1:5/logs/a.json"));
    // The tool's "(null)" comes through as plain text, so a value being present does not yet mean
    // there is an address to fetch.
    QTest::newRow("in progress") << "    LogFileURL: (null)\n" << std::optional(QStringLiteral("(null)"));
    // Only a reply without the line gives no value.
    QTest::newRow("none") << "Status: success\n" << std::optional<QString>();
}

void TestAltoolReplies::logFileURL()
{
    QFETCH(QString, reply);
    QFETCH(std::optional<QString>, address);
    QCOMPARE(AltoolReplies::logFileURL(reply), address);
}

// A page leads on only when the next-page value is exactly the page plus one; anything else makes
// it the last. This keeps a strange value from sending the look-up round in circles or far ahead.
void TestAltoolReplies::xmlHistoryPage_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<qint64>("page");
    QTest::addColumn<bool>("last");
    // Page 2 names 3, which is 2 + 1, so the look-up goes on.
    QTest::newRow("followed") << historyXml(nextPageKey(3)) << qint64(2) << false;
    // Page 0 would need 1 here, so the huge number ends the history.
    QTest::newRow("time stamp as next page") << historyXml(nextPageKey(1639758027000)) << qint64(0) << true;
    QTest::newRow("repeats the page") << historyXml(nextPageKey(2)) << qint64(2) << true;
    QTest::newRow("skips a page") << historyXml(nextPageKey(4)) << qint64(2) << true;
    // A missing value is read as 0, while page 0 needs 1.
    QTest::newRow("missing next page counts as 0") << historyXml({}) << qint64(0) << true;
    // Page -1 needs 0, which is just what a missing value counts as, so this page is not the last.
    // The row pins down the 0 that the row above cannot show by itself.
    QTest::newRow("missing next page, page -1") << historyXml({}) << qint64(-1) << false;
    // Plain text handed to the XML reader ends the history instead of failing.
    QTest::newRow("not a property list")
        << QByteArray("Notarization History - page 0\n") << qint64(0) << true;
}

void TestAltoolReplies::xmlHistoryPage()
{
    QFETCH(QByteArray, output);
    QFETCH(qint64, page);
    QFETCH(bool, last);
    QCOMPARE(AltoolReplies::isLastXmlHistoryPage(output, page), last);
}

// The same page-plus-one rule for the plain text form, with the extra rule that a line saying no
// items were found ends the history.
void TestAltoolReplies::plainHistoryPage_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<qint64>("page");
    QTest::addColumn<bool>("last");
    QTest::newRow("followed") << "Notarization History - page 0\n\nNext page value: 1\n"
                              << qint64(0) << false;
    QTest::newRow("time stamp") << "Next page value: 1639758027000\n" << qint64(0) << true;
    // The value 1 would lead on from page 0, so it is the line about no items that decides.
    QTest::newRow("no items") << "No items found.\nNext page value: 1\n" << qint64(0) << true;
    // The phrase counts only with its line break; run together with the next text it is ignored,
    // and the value 1 leads on.
    QTest::newRow("no items without line break") << "No items found.Next page value: 1\n"
                                                 << qint64(0) << false;
    QTest::newRow("no marker") << "Notarization History - page 0\n" << qint64(0) << true;
    // The number is beyond what qint64 holds (9223372036854775807), and must end the history
    // rather than wrap to some valid page.
    QTest::newRow("digits beyond any page") << "Next page value: 99999999999999999999999\n"
                                            << qint64(0) << true;
}

void TestAltoolReplies::plainHistoryPage()
{
    QFETCH(QString, output);
    QFETCH(qint64, page);
    QFETCH(bool, last);
    QCOMPARE(AltoolReplies::isLastPlainHistoryPage(output, page), last);
}

void TestAltoolReplies::lastPageNumberHasNoNext()
{
    // One more than this overflows, which is undefined behaviour for a signed type, so pageAfter()
    // has to answer without adding.
    constexpr qint64 last = std::numeric_limits<qint64>::max();
    QCOMPARE(AltoolReplies::pageAfter(last), std::nullopt);
    // The page just below still has a next one, so the limit is not drawn a step too early.
    QCOMPARE(AltoolReplies::pageAfter(last - 1), std::optional(last));
    // A page that would wrap never leads on, whatever the service says.
    QVERIFY(AltoolReplies::isLastPlainHistoryPage(QStringLiteral("Next page value: 0\n"), last));
    // The smallest qint64 is what the largest one plus one becomes when it wraps, so a comparison
    // with a wrapped sum would wrongly match here.
    QVERIFY(AltoolReplies::isLastXmlHistoryPage(
        historyXml(nextPageKey(std::numeric_limits<qint64>::min())), last));
}

// The history lists the newest request first, so the first item's UUID is the one expected.
void TestAltoolReplies::newestRequestUUID_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<std::optional<QString>>("uuid");
    // Two items in this order show that the first is taken and not the last.
    const QString items =
        QStringLiteral("<key>items</key><array><dict><key>RequestUUID</key><string>new</string>"
                       "</dict><dict><key>RequestUUID</key><string>old</string></dict></array>");
    QTest::newRow("first item") << historyXml(nextPageKey(1), items) << std::optional(QStringLiteral("new"));
    QTest::newRow("no items") << historyXml(nextPageKey(1), QStringLiteral("<key>items</key><array/>"))
                              << std::optional<QString>();
    QTest::newRow("not XML") << QByteArray("No items found.\n") << std::optional<QString>();
    QTest::newRow("item without UUID")
        << historyXml({}, QStringLiteral("<key>items</key><array><dict/></array>"))
        << std::optional<QString>();
}

void TestAltoolReplies::newestRequestUUID()
{
    QFETCH(QByteArray, output);
    QFETCH(std::optional<QString>, uuid);
    const QList<HistoryEntry> entries = AltoolReplies::historyEntries(output);
    // An empty id is treated as none below, so the item without a UUID passes whether the reader
    // skips it or keeps it with an empty id.
    const QString newest = entries.isEmpty() ? QString() : entries.first().submissionID;
    QCOMPARE(newest.isEmpty() ? std::nullopt : std::optional(newest), uuid);
}

// Each row is a finished tool run and the sheet it should lead to. An empty title and text mean
// the chooser is shown with the entries; a title means a message instead. The last column tells
// whether the provider field is to be cleared.
void TestAltoolReplies::providerSheet_data()
{
    QTest::addColumn<TavoTaskResponse>("reply");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("empties");

    const QString three = provider(QStringLiteral("A1"), QStringLiteral("Ann"), QStringLiteral("T1"))
        + provider(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("T2"))
        + provider(QStringLiteral("C3"), QStringLiteral("Cy"), QStringLiteral("T3"));
    // The chooser must keep the tool's order and show short name, name and team ID in this form.
    QTest::newRow("three teams in order")
        << toolResponse(0, providersXml(QStringLiteral("<key>providers</key><array>%1</array>").arg(three)))
        << ""
        << ""
        << QStringList{"A1 (Name: Ann, Team ID: T1)", "B2 (Name: Bob, Team ID: T2)",
               "C3 (Name: Cy, Team ID: T3)"}
        << false;
    // With a single team there is nothing to choose, so a message takes the chooser's place and
    // the list stays empty. This is the only row that clears the field.
    QTest::newRow("one team")
        << toolResponse(0,
               providersXml(
                   QStringLiteral("<key>providers</key><array>%1</array>")
                       .arg(provider(QStringLiteral("A1"), QStringLiteral("Ann"), QStringLiteral("T1")))))
        << "Provider Short Name Not Needed"
        << "You belong to only one Apple development team, so you do not need to enter a provider short name."
        << QStringList() << true;
    // An array that is there but empty is no error, unlike the next row, where the array itself is
    // missing.
    QTest::newRow("empty list: an empty chooser")
        << toolResponse(0, providersXml(QStringLiteral("<key>providers</key><array/>"))) << ""
        << "" << QStringList() << false;
    QTest::newRow("no providers entry")
        << toolResponse(0, providersXml({})) << "Problem With Apple Team Details"
        << "No providers were found in the data returned." << QStringList() << false;
    // Everything up to and including the "altool[4113:89624] " part is dropped and the error text
    // kept from its asterisks on. The line break at its end goes too, since just one blank line
    // stands before the advice.
    QTest::newRow("tool failed, prefix dropped") << toolResponse(1, {},
        "2026-12-18 10:23:19.208 altool[4113:89624] *** Error: Your Apple ID or password was entered "
        "incorrectly.\n") << "Problem Retrieving Apple Team Details"
                                                 << "Error returned: *** Error: Your Apple ID or password "
                                                    "was entered incorrectly.\n\nCheck that both the "
                                                    "app-specific pasword and Apple ID are correct."
                                                 << QStringList() << false;
    // Error text without such a prefix must come through whole.
    QTest::newRow("tool failed without prefix")
        << toolResponse(1, {}, "plain trouble") << "Problem Retrieving Apple Team Details"
        << "Error returned: plain trouble\n\nCheck that both the app-specific pasword and Apple ID are "
           "correct."
        << QStringList() << false;
}

void TestAltoolReplies::providerSheet()
{
    QFETCH(TavoTaskResponse, reply);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    QFETCH(bool, empties);
    // Runs the two steps in a row as one: the reply is first read into providers or a failure, and
    // that result is then turned into the sheet's content.
    const ProvidersWorkflow::SheetContent content =
        ProvidersWorkflow::sheetContentFor(AltoolNotaryClient::providersFrom(reply));
    QCOMPARE(content.title, title);
    QCOMPARE(content.text, text);
    // Compares the titles the user would see, not the providers' separate fields.
    QStringList titles;
    for (const Provider &entry : content.providers)
        titles.append(entry.title());
    QCOMPARE(titles, entries);
    QCOMPARE(content.emptiesProviderField, empties);
}

// Accepts only lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, with nothing before
// or after. Text that is merely close is refused, not tidied up.
void TestAltoolReplies::clipboardUUID_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("lower case") << "edc8e846-d6cb-4ef6-9e5e-cb4fcdd7e2e1" << true;
    // Worth its own row because a regular expression's "$" also matches just before a final line
    // break.
    QTest::newRow("trailing line break") << "edc8e846-d6cb-4ef6-9e5e-cb4fcdd7e2e1\n" << false;
    QTest::newRow("upper case") << "EDC8E846-D6CB-4EF6-9E5E-CB4FCDD7E2E1" << false;
    QTest::newRow("leading blank") << " edc8e846-d6cb-4ef6-9e5e-cb4fcdd7e2e1" << false;
    // The first hyphen sits one place too far on, giving groups of 9 and 3. The length is still
    // 36, so a check of length and characters alone would let it pass.
    QTest::newRow("groups of other sizes") << "edc8e846d-6cb-4ef6-9e5e-cb4fcdd7e2e1" << false;
    QTest::newRow("not hexadecimal") << "gdc8e846-d6cb-4ef6-9e5e-cb4fcdd7e2e1" << false;
    QTest::newRow("empty") << "" << false;
}

void TestAltoolReplies::clipboardUUID()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(RequestInfoWorkflow::isAcceptedUUID(text), accepted);
}

// The question is meant for applications only, and only when the application is not in the folder
// named after it with " - Submitted" added.
void TestAltoolReplies::incorrectApplicationQuestion_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("asks");
    // The folder "My App - Submitted" matches "My App.app", so nothing is asked.
    QTest::newRow("in its Submitted folder") << "/p/My App - Submitted/My App.app" << false;
    QTest::newRow("elsewhere") << "/p/Desktop/My App.app" << true;
    // The extension is compared without regard to case.
    QTest::newRow("extension in capitals") << "/p/Desktop/My App.APP" << true;
    // The slash at the end must not hide the folder's or the application's name.
    QTest::newRow("a folder path with a slash") << "/p/My App - Submitted/My App.app/" << false;
    // Disk images and packages are never asked about, wherever they are.
    QTest::newRow("disk image elsewhere") << "/p/Desktop/My App.dmg" << false;
    QTest::newRow("package elsewhere") << "/p/Desktop/Installer.pkg" << false;
}

void TestAltoolReplies::incorrectApplicationQuestion()
{
    QFETCH(QString, path);
    QFETCH(bool, asks);
    QCOMPARE(StapleOnlyWorkflow::needsIncorrectApplicationQuestion(path), asks);
}

// A row without a title is a check that passed. The others cover the three ways to fail, tried by
// exit status, by missing output and by missing acceptance, each with its own log text.
void TestAltoolReplies::signatureCheck_data()
{
    QTest::addColumn<TavoTaskResponse>("check");
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<QString>("logText");
    // The word is on standard error while standard output is empty, so the check has to look at
    // both.
    QTest::newRow("accepted on standard error only")
        << toolResponse(0, {}, "/p/A.app: accepted\nsource=Notarized Developer ID\n")
        << std::optional<QString>() << "";
    // The exit status, 3 here, must appear in the log text along with the tool's own words.
    QTest::newRow("rejected") << toolResponse(3, {}, "/p/A.app: rejected\n")
                              << std::optional(QStringLiteral("Error Verifying Signing"))
                              << "Error 3 in spctl codesign verification: /p/A.app: rejected\n";
    // Status 0 alone is not enough: silence counts as a failure.
    QTest::newRow("no output") << toolResponse(0, {})
                               << std::optional(QStringLiteral("Error Verifying Signing"))
                               << "Error in spctl: returned 0 but no output received.";
    // The output is on standard output this time and says nothing of acceptance. The title differs
    // from the two rows above: "Code Signing" instead of "Signing".
    QTest::newRow("no accepted line")
        << toolResponse(0, "/p/A.app: odd\n") << std::optional(QStringLiteral("Error Verifying Code Signing"))
        << "Code signing could not be verified: /p/A.app: odd\n";
}

void TestAltoolReplies::signatureCheck()
{
    QFETCH(TavoTaskResponse, check);
    QFETCH(std::optional<QString>, title);
    QFETCH(QString, logText);
    const StageFailure failure = StapleOnlyWorkflow::signatureCheckFailure(check);
    QCOMPARE(failure ? std::optional(failure->title.title()) : std::nullopt, title);
    // The texts exist only when there is a failure; reading them from a passed check would
    // dereference an empty value.
    if (failure) {
        QCOMPARE(failure->logText, logText);
        QCOMPARE(failure->text, QStringLiteral("See the log for details."));
    }
}

// Pins the banner down to the character: one backslash, 88 asterisks, the sentence with the path
// in quotes, and 88 asterisks again. Only the first rule has the backslash, and the text ends with
// a line break.
void TestAltoolReplies::stapleOnlyBanner()
{
    const QString rule(88, QLatin1Char('*'));
    QCOMPARE(StapleOnlyWorkflow::logFileBanner(QStringLiteral("/p/A.dmg")),
        QStringLiteral("\\") + rule + QStringLiteral("\nBeginning staple only of file at '/p/A.dmg'\n") + rule
            + QStringLiteral("\n"));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAltoolReplies)
#include "tst_altoolreplies.moc"
