// kestranectl from the shell against kestrane --headless, both real processes, with no display:
// properties, refusals as "error NUMBER: TEXT" with exit status 1, usage errors, JSON output, the
// exit statuses, a whole submission, the log, time-outs, Quit and SIGTERM ending a running job, a
// kill -9 mid-wait resumed from the ledger.
#include "HeadlessKestrane.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {
// The fixture's own limit, reused as the default for ctl() and for the polls that wait on a state
// rather than on a whole job.
constexpr int startTimeoutMs = HeadlessKestrane::startTimeoutMs;
// Five minutes, for kestranectl calls and polls that last as long as a job does.
constexpr int jobTimeoutMs = 300000;
using Run = HeadlessKestrane::Run;
} // namespace

// Qt Test runs these slots in the order declared, with init() and cleanup() around each test and
// each data row. The simulator root is installed once and shared, while the work folder and the
// Kestrane process are new each time. Settings outlive a Kestrane process, so a value set in one
// test can still be there in a later one: a test that needs a certain value sets it itself or must
// run before whatever changes it.
class tst_kestranectl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void helpAndVersion();
    void usageErrors_data();
    void usageErrors();
    void unreachable();
    void everyCommandDocumented();
    void propertiesFromTheShell();
    void refusalsOnStandardError();
    void jsonOutput_data();
    void jsonOutput();
    void documentsAndTheirLog();
    void submitsHeadless();
    void timeoutEndsTheWait();
    void sigtermEndsRunningJobs();
    void killedMidWaitIsResumed();

private:
    Run ctl(const QStringList &arguments, int timeoutMs = startTimeoutMs) const;
    void startKestrane();
    QString makeSample(const QString &name) const;
    void credentials();
    // A sample submitted by kestranectl in the background, judged only after an hour.
    void startWaitingSubmission(QProcess &submit, const QString &name);

    // Declared before m_app, so it is destroyed after it: the root m_app was installed into is
    // still on disk while m_app is torn down.
    QTemporaryDir m_rootDir;
    HeadlessKestrane m_app;
    // Null until the first init(), then replaced for each test, which deletes the folder of the
    // test before.
    std::unique_ptr<QTemporaryDir> m_work;
};

void tst_kestranectl::initTestCase()
{
    // A failure here makes Qt Test skip the tests altogether, so none of them runs against half a
    // root.
    const Result<void> installed = m_app.install(m_rootDir.filePath(QStringLiteral("root")));
    QVERIFY2(installed, qPrintable(installed.error()));
}

void tst_kestranectl::init()
{
    QVERIFY(m_app.service().reset());
    // cleanup() has already stopped the previous Kestrane, so no process is working in the old
    // folder when it is deleted here.
    m_work = std::make_unique<QTemporaryDir>();
    // These run with nobody serving Kestrane's name.
    static const QSet<QByteArray> alone = {
        "helpAndVersion", "usageErrors", "unreachable", "everyCommandDocumented"};
    // During init() Qt Test already reports the name of the test about to run. A new test that
    // needs the bus name unowned has to be listed in the set above, or it meets a running
    // Kestrane.
    if (!alone.contains(QTest::currentTestFunction()))
        startKestrane();
}

void tst_kestranectl::cleanup()
{
    // Runs after failed tests too, after those that never started Kestrane and after those whose
    // Kestrane has already exited.
    m_app.stop();
}

// In the test's work folder, where relative paths given to kestranectl lead.
Run tst_kestranectl::ctl(const QStringList &arguments, int timeoutMs) const
{
    // Before the first init() there is no work folder, and an empty path is passed in its place.
    return m_app.ctl(arguments, timeoutMs, m_work ? m_work->path() : QString());
}

void tst_kestranectl::startKestrane()
{
    // QVERIFY leaves only this function, but the failure is recorded: when it happens within
    // init(), Qt Test does not run the test itself.
    QVERIFY(m_app.start());
}

QString tst_kestranectl::makeSample(const QString &name) const
{
    return m_app.makeSample(m_work->path(), name);
}

// Stores the account, password and signing identity that the job tests start from. A failed
// QCOMPARE returns from this helper only, so its caller goes on and may report further failures.
void tst_kestranectl::credentials()
{
    QCOMPARE(ctl({"set", "AEAppleID", "jane@example.com"}).status, 0);
    QCOMPARE(ctl({"set", "AEAppPassword", "notary-password"}).status, 0);
    QCOMPARE(ctl({"set", "AEActiveIdentity", "Jane Doe (AB12CD34EF)"}).status, 0);
    // The settings outlive one Kestrane: no provider from an earlier test.
    QCOMPARE(ctl({"set", "AEProviderName", "missing value"}).status, 0);
}

void tst_kestranectl::startWaitingSubmission(QProcess &submit, const QString &name)
{
    credentials();
    // Loaded before the submission starts, so that the hour's delay already holds when the item is
    // sent to be judged.
    QVERIFY2(m_app.service().loadScenario(R"({"judgingDelaySeconds": 3600})"),
        qPrintable(m_app.service().error()));
    const QString app = makeSample(name);
    // Returns without waiting for an answer. The caller owns the process, must keep it alive
    // through the test, and polls Kestrane to learn when the job has reached its wait.
    m_app.startCtl(submit, {QStringLiteral("submit"), app});
}

void tst_kestranectl::helpAndVersion()
{
    const Run help = ctl({QStringLiteral("--help")});
    QCOMPARE(help.status, 0);
    QVERIFY(help.output.startsWith(QStringLiteral("usage: kestranectl ")));
    const Run version = ctl({QStringLiteral("--version")});
    QCOMPARE(version.status, 0);
    // Three dotted numbers such as 1.2.3, with no suffix allowed before the line's end.
    QVERIFY2(QRegularExpression(QStringLiteral("^kestranectl \\d+\\.\\d+\\.\\d+\n$"))
                 .match(version.output)
                 .hasMatch(),
        qPrintable(version.output));
}

void tst_kestranectl::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message"); // the one line on standard error, after "kestranectl: "

    // Ends the messages about a missing or unknown command and a misplaced option; complaints
    // about an argument's value or number go without it.
    const QString hint = QStringLiteral(" (kestranectl --help lists the commands)");
    QTest::newRow("nothing") << QStringList() << "no command given" + hint;
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command: frobnicate" + hint;
    QTest::newRow("unknown option") << QStringList{"--frob", "get", "X"} << "unknown option: --frob" + hint;
    QTest::newRow("page abc") << QStringList{"history", "--page", "abc"}
                              << "--page takes a page number (0, 1, ...), not 'abc'";
    // The word after --page is taken as its value even when it begins with a dash, so the
    // complaint is about the number and not about an unknown option.
    QTest::newRow("page negative") << QStringList{"history", "--page", "-1"}
                                   << "--page takes a page number (0, 1, ...), not '-1'";
    // With no word left, the missing value is reported as an empty one, hence the empty quotes.
    QTest::newRow("page missing") << QStringList{"history", "--page"}
                                  << "--page takes a page number (0, 1, ...), not ''";
    QTest::newRow("submit no path") << QStringList{"submit"} << "submit takes the item's PATH";
    // A known option, but not one of sign's, so the message differs from that for an unknown
    // option.
    QTest::newRow("option of another")
        << QStringList{"sign", "X.app", "--skipping-stapling"} << "sign takes no --skipping-stapling" + hint;
    QTest::newRow("get two") << QStringList{"get", "A", "B"} << "get takes one KEY";
    QTest::newRow("set no value") << QStringList{"set", "AEAppleID"} << "set takes a KEY and its VALUE";
    QTest::newRow("set unknown") << QStringList{"set", "AENoSuch", "1"} << "no such property: AENoSuch";
    QTest::newRow("set not a number")
        << QStringList{"set", "AEPollingDelay", "soon"} << "AEPollingDelay takes a number, not 'soon'";
    // 4294967297 is 2^32 + 1: cut to 32 bits it would pass as 1, so the range must be checked
    // before the value is narrowed.
    QTest::newRow("set int beyond") << QStringList{"window", "W", "set", "AEOrderedIndex", "4294967297"}
                                    << "AEOrderedIndex takes a whole number, not '4294967297'";
    QTest::newRow("timeout zero") << QStringList{"--timeout", "0", "get", "AEAppStatus"}
                                  << "--timeout takes a number of seconds above 0";
    // The option comes after the command here and before it in the row above; both places must
    // lead to the same message.
    QTest::newRow("timeout word") << QStringList{"history", "--timeout", "soon"}
                                  << "--timeout takes a number of seconds above 0";
    // One word is half a pair: a KEY without its VALUE.
    QTest::newRow("make odd") << QStringList{"make", "AEAppleID"} << "make takes KEY VALUE pairs";
    QTest::newRow("document command")
        << QStringList{"document", "D", "frob"} << "unknown document command: frob" + hint;
}

void tst_kestranectl::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // Nobody serves Kestrane's name during this test, so status 2 instead of 3 shows that the
    // arguments are judged before Kestrane is needed, property names and number ranges included.
    const Run run = ctl(arguments);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.error, QStringLiteral("kestranectl: ") + message + u'\n');
    QCOMPARE(run.output, QString());
    // With --json the same message moves to standard output as "text", and the status stays 2.
    const Run json = ctl(QStringList{QStringLiteral("--json")} + arguments);
    QCOMPARE(json.status, 2);
    // The message is quoted and escaped by writing it as a one-element array and cutting off the
    // brackets: ["get takes one KEY"] becomes "get takes one KEY" with its quotes, ready to stand
    // as a JSON value.
    QCOMPARE(json.output,
        QStringLiteral("{\"status\":\"usage\",\"result\":null,\"error\":null,\"text\":%1,\"from\":null}\n")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{message}).toJson(QJsonDocument::Compact))
                     .mid(1)
                     .chopped(1)));
}

void tst_kestranectl::unreachable()
{
    // Nobody to talk to: a clear error and its own status, not a hang.
    const Run nobody = ctl({QStringLiteral("get"), QStringLiteral("AEAppStatus")});
    QCOMPARE(nobody.status, 3);
    QVERIFY2(nobody.error.startsWith(QStringLiteral("kestranectl: Kestrane is not reachable: ")),
        qPrintable(nobody.error));
    // A single line, so that a bus error of several lines does not spill into a script's output.
    QCOMPARE(nobody.error.count(u'\n'), 1);
    // X.app does not exist in the new work folder, yet the answer is about reachability and not
    // about the item.
    const Run json = ctl({QStringLiteral("--json"), QStringLiteral("submit"), QStringLiteral("X.app")});
    QCOMPARE(json.status, 3);
    QCOMPARE(QJsonDocument::fromJson(json.output.toUtf8()).object().value("status").toString(),
        QStringLiteral("unreachable"));
}

void tst_kestranectl::everyCommandDocumented()
{
    const QString help = ctl({QStringLiteral("--help")}).output;
    // The commands are the first words of the help's two-space lines; the document's own follow.
    QStringList commands;
    // Exactly two spaces and then a lower-case letter: lines indented further and lines that begin
    // with an option do not match.
    const QRegularExpression commandLine(
        QStringLiteral("^  ([a-z][a-z-]*)( |$)"), QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &match : commandLine.globalMatch(help))
        commands.append(match.captured(1));
    // A command shown in several forms has several lines in the help, but needs checking once.
    commands.removeDuplicates();
    // These are named by hand, as are the options below, so a new one is checked only after it is
    // added here.
    commands += QStringList{"fetch-log", "clear-log", "close"};
    const QStringList options = {"--json", "--timeout", "--keep", "--version", "--help", "--showing-dialogs",
        "--skipping-stapling", "--page", "--xml", "--identity"};
    // Guards the pattern above: if the help's layout changed and few lines matched, the loop would
    // pass having checked almost nothing. Three of the 18 are the ones just added by hand.
    QVERIFY2(commands.size() >= 18, qPrintable(commands.join(u' ')));
    // A file that cannot be opened reads as empty, so the first word looked for fails the test
    // instead of the check being skipped.
    const auto read = [](const QString &path) {
        QFile file(qEnvironmentVariable("KESTRANE_SOURCE_DIR") + path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString completion = read(QStringLiteral("/share/completion/kestranectl"));
    const QString manual = read(QStringLiteral("/share/man/kestranectl.1.in"));
    for (const QString &word : commands + options) {
        QVERIFY2(help.contains(word), qPrintable(word));
        const QString escaped = QRegularExpression::escape(word);
        // The word must stand alone between blanks, quotes or line ends, so "get" is not found
        // inside a longer word.
        QVERIFY2(QRegularExpression(QStringLiteral("(^|[\\s\"])%1([\\s\"]|$)").arg(escaped),
                     QRegularExpression::MultilineOption)
                     .match(completion)
                     .hasMatch(),
            qPrintable(QStringLiteral("completion lacks ") + word));
        // Bold in the manual, with its hyphens as roff writes them.
        const QString roff = QRegularExpression::escape(QString(word).replace(u'-', QStringLiteral("\\-")));
        // The word has to begin the bold text, either inline after \fB or on a .B line;
        // --showing-dialogs is looked for as \-\-showing\-dialogs.
        QVERIFY2(QRegularExpression(
                     QStringLiteral("(\\\\fB|^\\.B )%1").arg(roff), QRegularExpression::MultilineOption)
                     .match(manual)
                     .hasMatch(),
            qPrintable(QStringLiteral("manual lacks ") + word));
    }
    // 0 is success, 1 a refusal or failed job, 2 a usage error, 3 Kestrane unreachable and 4 a
    // time-out, as the tests here check them.
    for (int status = 0; status <= 4; ++status)
        QVERIFY2(
            manual.contains(QStringLiteral(".B %1\n").arg(status)), "the manual lists every exit status");
}

void tst_kestranectl::propertiesFromTheShell()
{
    // Relies on no earlier test having set an Apple ID, so a test that calls credentials() must
    // not be moved ahead of this one.
    QCOMPARE(ctl({"get", "AEAppleID"}).output, QStringLiteral("missing value\n"));
    // The set succeeds with status 0 although 5 is not kept: 20 is read back. The 45.5 of
    // jsonOutput() comes back unchanged.
    QCOMPARE(ctl({"set", "AEPollingDelay", "5"}).status, 0);
    QCOMPARE(ctl({"get", "AEPollingDelay"}).output, QStringLiteral("20\n"));
    QCOMPARE(ctl({"set", "AEAllowCamera", "true"}).status, 0);
    QCOMPARE(ctl({"get", "AEAllowCamera"}).output, QStringLiteral("true\n"));
    QCOMPARE(ctl({"get", "AEDeveloperIdentities"}).output, QStringLiteral("Jane Doe (AB12CD34EF)\n"));
    credentials();
    QCOMPARE(ctl({"get", "AEAppleID"}).output, QStringLiteral("jane@example.com\n"));
    // The words of a text are one text.
    QCOMPARE(ctl({"set", "AEProviderName", "Jane", "Doe", "Team"}).status, 0);
    QCOMPARE(ctl({"get", "AEProviderName"}).output, QStringLiteral("Jane Doe Team\n"));
    // The words "missing value" clear the property instead of being stored as text; credentials()
    // uses this to drop a provider.
    QCOMPARE(ctl({"set", "AEAppleID", "missing value"}).status, 0);
    QCOMPARE(ctl({"get", "AEAppleID"}).output, QStringLiteral("missing value\n"));
    const Run record = ctl({"properties"});
    QCOMPARE(record.status, 0);
    // The line count is fixed, so a property added to or taken from the record changes this
    // number.
    QCOMPARE(record.output.count(u'\n'), 29);
    QVERIFY(record.output.startsWith(QStringLiteral("name: Kestrane\nversion: ")));
    QVERIFY(record.output.contains(QStringLiteral("\nAEAppStatus: ready\nAEPollingDelay: 20\n")));
}

void tst_kestranectl::refusalsOnStandardError()
{
    const Run remembered = ctl({"get", "AERememberAppleID"});
    QCOMPARE(remembered.status, 1);
    QCOMPARE(remembered.output, QString());
    QCOMPARE(remembered.error, QStringLiteral("error 1204: No longer supported.\n"));
    // A refusal without a text still prints the colon and the space after it.
    QCOMPARE(ctl({"set", "AEAppStatus", "ready"}).error, QStringLiteral("error -10003: \n"));
    QCOMPARE(ctl({"set", "AEActiveIdentity", "Nobody"}).error, QStringLiteral("error 6: \n"));
    const Run zip = ctl({"submit", "Item.zip"});
    QCOMPARE(zip.status, 1);
    QCOMPARE(zip.error, QStringLiteral("error 6: \n"));
    // The refused submission must leave no document behind; this is read at once, without polling.
    QCOMPARE(ctl({"documents"}).output, QString());
}

void tst_kestranectl::jsonOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");

    // Builds the whole expected line with its fields in their fixed order. The arguments are raw
    // JSON, so a string brings its own quotes and null is written as a word.
    const auto object = [](const char *status, const char *result, const char *error, const char *text,
                            const char *from) {
        return QStringLiteral("{\"status\":\"%1\",\"result\":%2,\"error\":%3,\"text\":%4,\"from\":%5}\n")
            .arg(QLatin1String(status), QLatin1String(result), QLatin1String(error), QLatin1String(text),
                QLatin1String(from));
    };
    QTest::newRow("missing value") << QStringList{"--json", "get", "AEProviderName"} << 0
                                   << object("ok", "null", "null", "null", "null");
    // The 45.5 is set by jsonOutput() before the command runs.
    QTest::newRow("number") << QStringList{"--json", "get", "AEPollingDelay"} << 0
                            << object("ok", "45.5", "null", "null", "null");
    QTest::newRow("list") << QStringList{"--json", "get", "AEDeveloperIdentities"} << 0
                          << object("ok", "[\"Jane Doe (AB12CD34EF)\"]", "null", "null", "null");
    // Looks the same as a missing value: a script tells the two apart by the command it sent.
    QTest::newRow("no result") << QStringList{"--json", "set", "AEAllowAudio", "true"} << 0
                               << object("ok", "null", "null", "null", "null");
    QTest::newRow("empty list") << QStringList{"--json", "documents"} << 0
                                << object("ok", "[]", "null", "null", "null");
    QTest::newRow("refused with text") << QStringList{"--json", "get",
        "AERememberAppleID"} << 1 << object("failed", "null", "1204", "\"No longer supported.\"", "null");
    // An error without a text gives an empty string, while null in that place means there was no
    // error.
    QTest::newRow("refused without text")
        << QStringList{"--json", "submit", "Item.zip"} << 1 << object("failed", "null", "6", "\"\"", "null");
    // Plain.app is the sample jsonOutput() makes in the work folder. TEXT marks a string whose
    // wording is not fixed.
    QTest::newRow("job failed") << QStringList{"--json", "staple", "Plain.app"} << 1
                                << object("failed", "null", "1112", "TEXT", "null");
    QTest::newRow("option among the job's") << QStringList{"history", "--json", "--page", "0"} << 0
                                            << object("ok", "TEXT", "null", "null", "null");
}

void tst_kestranectl::jsonOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, output);
    credentials();
    QCOMPARE(ctl({"set", "AEPollingDelay", "45.5"}).status, 0);
    makeSample(QStringLiteral("Plain"));
    const Run run = ctl(arguments, jobTimeoutMs);
    QCOMPARE(run.status, status);
    // With --json a failure is told on standard output too, and standard error stays empty.
    QCOMPARE(run.error, QString());
    // Rows without the marker are compared to the byte, field order and final newline included.
    if (!output.contains(QStringLiteral("TEXT"))) {
        QCOMPARE(run.output, output);
        return;
    }
    // A text the job composes: its place and kind only.
    const QJsonObject answer = QJsonDocument::fromJson(run.output.toUtf8()).object();
    // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing of the
    // order they were printed in.
    QCOMPARE(answer.keys(), (QStringList{"error", "from", "result", "status", "text"}));
    // A bare TEXT is not JSON; as "" it parses, and the empty string then marks the field to be
    // checked loosely. In the staple row that is "text", while "error" must still be 1112.
    const QJsonObject expected =
        QJsonDocument::fromJson(output.replace(QStringLiteral("TEXT"), QStringLiteral("\"\"")).toUtf8())
            .object();
    for (const QString &key : expected.keys()) {
        // toString() gives an empty text for a value that is not a string, so this one check
        // covers both kind and content.
        if (expected.value(key) == QJsonValue(QString()))
            QVERIFY2(!answer.value(key).toString().isEmpty(), qPrintable(key));
        else
            QCOMPARE(answer.value(key), expected.value(key));
    }
}

void tst_kestranectl::documentsAndTheirLog()
{
    const Run made = ctl({"make", "AEAppleID", "jane@example.com", "AEAllowAudio", "true"});
    QCOMPARE(made.status, 0);
    // make prints the new document's id alone on a line; the document commands below take it as
    // their first word.
    const QString id = made.output.trimmed();
    QVERIFY(!id.isEmpty());
    QCOMPARE(ctl({"documents"}).output, id + u'\n');
    // A document made without a display has no window.
    QCOMPARE(ctl({"windows"}).output, QString());
    QCOMPARE(ctl({"document", id, "get", "AEAppleID"}).output, QStringLiteral("jane@example.com\n"));
    QCOMPARE(ctl({"document", id, "get", "AEAllowAudio"}).output, QStringLiteral("true\n"));
    // A list takes its words as elements.
    QCOMPARE(ctl({"document", id, "set", "AEPathsToSkip", "Contents/A", "Contents/B"}).status, 0);
    QCOMPARE(
        ctl({"document", id, "get", "AEPathsToSkip"}).output, QStringLiteral("Contents/A\nContents/B\n"));
    // An unknown id is a refusal with status 1, not a usage error, since only Kestrane knows which
    // documents exist.
    QCOMPARE(ctl({"document", "NoSuchID", "get", "AEDocStatus"}).status, 1);
    QCOMPARE(ctl({"document", id, "get", "AEDocStatus"}).output, QStringLiteral("ready\n"));
    QCOMPARE(ctl({"document", id, "set", "AEDocStatus", "ready"}).error, QStringLiteral("error -10003: \n"));
    const Run config = ctl({"document", id, "set", "AEDropDMGConfig", "No Such"});
    QCOMPARE(config.error, QStringLiteral("error 1203: No such DropDMG configuration available.\n"));
    QCOMPARE(ctl({"document", id, "fetch-log"}).status, 0);
    QCOMPARE(ctl({"document", id, "clear-log"}).status, 0);
    QCOMPARE(ctl({"document", id, "close"}).status, 0);
    // Polled, since the list may still show the document for a moment after close has been
    // answered.
    QVERIFY(QTest::qWaitFor([this] { return ctl({"documents"}).output.isEmpty(); }, startTimeoutMs));
}

void tst_kestranectl::submitsHeadless()
{
    credentials();
    const QString app = makeSample(QStringLiteral("Shell App"));
    const Run submitted = ctl({"submit", app}, jobTimeoutMs);
    QVERIFY2(submitted.status == 0, qPrintable(submitted.error));
    // The result goes into a folder beside the item, named after it. The space in the name also
    // checks that the path passes through the shell tool whole.
    const QString stapled = m_work->path() + QStringLiteral("/Shell App - Notarized/Shell App.app");
    QCOMPARE(submitted.output, stapled + u'\n');
    QVERIFY(QFileInfo(stapled).isDir());
    // The job's document closes after its answer: a long-lived Kestrane collects none.
    QVERIFY(QTest::qWaitFor([this] { return ctl({"documents"}).output.isEmpty(); }, startTimeoutMs));

    // With --keep it stays, for its log; a job command without it still closes its own.
    QCOMPARE(ctl({"history", "--keep"}, jobTimeoutMs).status, 0);
    // The submission's document has gone by now, so the kept one is alone in the list and the
    // output is a single id.
    const QString id = ctl({"documents"}).output.trimmed();
    QVERIFY(!id.isEmpty());
    QCOMPARE(ctl({"--keep", "sign", makeSample(QStringLiteral("Signed"))}, jobTimeoutMs).status, 0);
    QCOMPARE(ctl({"history"}, jobTimeoutMs).status, 0);
    // The kept history and the kept sign make two; the second history's document may be listed
    // until it closes, hence the poll.
    QVERIFY(QTest::qWaitFor([this] { return ctl({"documents"}).output.count(u'\n') == 2; }, startTimeoutMs));
    const Run log = ctl({"document", id, "fetch-log"});
    QCOMPARE(log.status, 0);
    QVERIFY2(!log.output.trimmed().isEmpty(), "the kept document's log");
}

void tst_kestranectl::timeoutEndsTheWait()
{
    credentials();
    QVERIFY2(m_app.service().loadScenario(R"({"judgingDelaySeconds": 3600})"),
        qPrintable(m_app.service().error()));
    const QString app = makeSample(QStringLiteral("Slow"));
    // The 1.5 seconds end kestranectl's own wait; jobTimeoutMs only limits how long the test waits
    // for that process.
    const Run waited = ctl({"--timeout", "1.5", "submit", app}, jobTimeoutMs);
    QCOMPARE(waited.status, 4);
    QCOMPARE(waited.error, QStringLiteral("kestranectl: no answer within 1.5 s\n"));
    const Run json =
        ctl({"submit", makeSample(QStringLiteral("Slower")), "--timeout", "1", "--json"}, jobTimeoutMs);
    QCOMPARE(json.status, 4);
    QCOMPARE(QJsonDocument::fromJson(json.output.toUtf8()).object().value("status").toString(),
        QStringLiteral("timeout"));
}

void tst_kestranectl::sigtermEndsRunningJobs()
{
    QProcess submit;
    startWaitingSubmission(submit, QStringLiteral("Waiting"));
    // The signal must arrive while the job waits for its verdict, so its status is polled first.
    // Only one document exists, so the trimmed list is its id.
    QVERIFY(QTest::qWaitFor(
        [this] {
            const QString id = ctl({"documents"}).output.trimmed();
            return !id.isEmpty()
                && ctl({"document", id, "get", "AEDocStatus"}).output == QStringLiteral("waiting\n");
        },
        jobTimeoutMs));
    ::kill(pid_t(m_app.process()->processId()), SIGTERM);
    // The client must end by itself with status 1 and the cancellation's number: the job's answer
    // has to go out before Kestrane leaves the bus, or the script would only see it vanish.
    QVERIFY(submit.waitForFinished(startTimeoutMs));
    QCOMPARE(submit.exitCode(), 1);
    QVERIFY2(QString::fromUtf8(submit.readAllStandardError())
                 .startsWith(QStringLiteral("error 1118: Process Cancelled")),
        "the waiting script is answered");
    QVERIFY(m_app.process()->waitForFinished(startTimeoutMs));
    // Ending on SIGTERM is a normal quit with status 0, even with a job cut short.
    QCOMPARE(m_app.process()->exitCode(), 0);
}

void tst_kestranectl::killedMidWaitIsResumed()
{
    QProcess submit;
    startWaitingSubmission(submit, QStringLiteral("Resumed"));
    // The ledger's line of this submission (earlier tests' lines come before it).
    const auto ledgerLine = [this] {
        // One submission a line, its fields parted by tabs. The item's path is the last field, and
        // its folder name picks out this test's line.
        const QStringList lines = ctl({"submissions"}).output.split(u'\n');
        for (const QString &line : lines) {
            if (line.contains(QStringLiteral("/Resumed - ")))
                return line.split(u'\t');
        }
        // Not listed yet: the caller's size check turns this into another round of polling.
        return QStringList();
    };
    // Kept outside the poll, because the checks after the kill compare against the last line read
    // while Kestrane was alive.
    QStringList entry;
    QVERIFY(QTest::qWaitFor(
        [&] {
            entry = ledgerLine();
            // The size is checked first, so at(1) and last() stay in range. Waiting for the
            // Submitted path makes sure the item has moved there before Kestrane is killed.
            return entry.size() == 10 && entry.at(1) == QLatin1String("waiting")
                && entry.last().contains(QStringLiteral(" - Submitted/"));
        },
        jobTimeoutMs));
    // On Unix this is SIGKILL: nothing can be written on the way out, so whatever the resume needs
    // must already be on disk.
    m_app.process()->kill();
    m_app.process()->waitForFinished();
    // The client has lost its Kestrane and must be gone before a new one starts; how it ended is
    // not checked.
    submit.waitForFinished();

    // Nothing lost: the item in its Submitted folder, the ledger's id, kind and name, no secret.
    const QString id = entry.at(0);
    const QString submitted = m_work->path() + QStringLiteral("/Resumed - Submitted/Resumed.app");
    QCOMPARE(entry.mid(4, 3), (QStringList{"altool", "apple-id", "jane@example.com"}));
    QCOMPARE(entry.last(), submitted);
    QVERIFY(QFileInfo(submitted).isDir());
    // Read straight from disk, as no Kestrane is running to ask.
    QFile ledger(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/org.kestrane.Kestrane/submissions.cbor"));
    QVERIFY(ledger.open(QIODevice::ReadOnly));
    QVERIFY(!ledger.readAll().contains("abcd-efgh-ijkl-mnop"));

    // Judged while Kestrane was gone; the relaunched one waits again and staples.
    QVERIFY(m_app.service().loadScenario(R"({"judgingDelaySeconds": 0})"));
    QVERIFY(m_app.service().restart());
    // Called within the test, so init() does not run: the work folder and the submitted item in it
    // are still there for the new process.
    startKestrane();
    const Run resumed = ctl({"resume", id}, jobTimeoutMs);
    QVERIFY2(resumed.status == 0, qPrintable(resumed.error));
    const QString stapled = m_work->path() + QStringLiteral("/Resumed - Notarized/Resumed.app");
    QCOMPARE(resumed.output, stapled + u'\n');
    // The notarized folder also holds the item as it was before the job, in a folder of its own.
    QVERIFY(QFileInfo::exists(
        m_work->path() + QStringLiteral("/Resumed - Notarized/Resumed - Unmodified Original/Resumed.app")));
    // value(1) is empty when the line is missing, so a lost ledger entry fails the comparison
    // instead of reading out of range.
    QCOMPARE(ledgerLine().value(1), QStringLiteral("notarized"));
    // A submission that is over has nothing to resume.
    const Run again = ctl({"resume", id});
    QCOMPARE(again.status, 1);
    QVERIFY2(again.error.startsWith(QStringLiteral("error 1553: Cannot Resume: Submission ")),
        qPrintable(again.error));
}

QTEST_MAIN(tst_kestranectl)
#include "tst_kestranectl.moc"
