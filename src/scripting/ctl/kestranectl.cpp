// kestranectl: scripts Kestrane from the shell over the session bus.

#include "ControlClient.h"
#include "OutcomeReport.h"
#include "ValueText.h"
#include "job/SubmissionLedger.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptValues.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QJsonArray>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// clang-format off
const char *const usageText =
    "usage: kestranectl [--json] [--timeout SECONDS] [--keep] COMMAND [ARGUMENT...]\n"
    "       kestranectl --help | --version\n"
    "\n"
    "Scripts the running Kestrane (kestrane, or kestrane --headless) over the session bus.\n"
    "A job command waits for its job and prints its result: the finished item, or the history.\n"
    "\n"
    "Application:\n"
    "  get KEY                        print a property (AEPollingDelay, AEAppStatus, ...)\n"
    "  set KEY VALUE...               set a property (\"missing value\" for none; the words\n"
    "                                 of a text are one text)\n"
    "  properties                     print the properties record\n"
    "  submit PATH [--showing-dialogs] [--skipping-stapling]\n"
    "                                 sign, notarize and staple an item in a new window\n"
    "  staple PATH [--showing-dialogs]\n"
    "                                 staple an item submitted earlier\n"
    "  sign PATH [--showing-dialogs]  sign an application or a folder of code\n"
    "  history [--page N] [--xml]     print the notarization history\n"
    "  prepare PATH [--identity NAME] open a window prepared to submit the item\n"
    "  test-credentials               ask the notary service whether it takes the credentials\n"
    "                                 the settings give (prints ok); waits as a job does\n"
    "  make [KEY VALUE]...            open a new window with these properties; print its ID\n"
    "  open PATH...                   open items as a second launch does\n"
    "  resume ID [--showing-dialogs]  wait again for a submission in progress and staple it\n"
    "  submissions                    print the ledger: one line per submission, tab-separated:\n"
    "                                 id, state, created, updated, client, credential kind\n"
    "                                 and name, archive sha256, archive, item\n"
    "  documents                      print the document IDs, front to back\n"
    "  windows                        print the window IDs, front to back\n"
    "  quit                           quit Kestrane\n"
    "\n"
    "One document or window (ID from documents, windows or make):\n"
    "  document ID get KEY | set KEY VALUE... | properties\n"
    "  document ID submit|staple|sign|history|prepare ...   as above, in that window\n"
    "  document ID fetch-log | clear-log | close\n"
    "  window ID get KEY | set KEY VALUE... | properties\n"
    "\n"
    "Options (before the command, or among a job command's options):\n"
    "  --json              print one JSON object: status, result, error, text, from\n"
    "  --timeout SECONDS   give up waiting after SECONDS (exit status 4); job commands wait\n"
    "                      for ever without it, other commands 25 seconds\n"
    "  --keep              keep the window a submit, staple, sign or history opened;\n"
    "                      without it the window closes once the job has answered\n"
    "\n"
    "Values print as the shell reads them: \"missing value\" for none, one line per list element.\n"
    "A failure prints \"error NUMBER: TEXT\" (and \"from: TEXT\") on standard error.\n"
    "Exit status: 0 success, 1 Kestrane refused the command or the job failed, 2 usage,\n"
    "3 Kestrane not reachable, 4 time-out.\n";
// clang-format on

const QString helpHint = QStringLiteral(" (kestranectl --help lists the commands)");

// Starts as the defaults and is filled in two places: run() reads the options before the command,
// and jobOptions() adds those among a job command's options. An empty timeout means no limit for a
// job and the client's default for anything else.
struct Settings {
    bool json = false;
    bool keep = false;
    std::optional<std::chrono::milliseconds> timeout;
};

// A positive number of seconds that fits the wait.
std::optional<std::chrono::milliseconds> timeoutFrom(const QString &word)
{
    bool ok = false;
    const double seconds = word.toDouble(&ok);
    // The largest int taken as milliseconds, in seconds: 2147483647 / 1000 = 2147483.647.
    constexpr double longest = double(std::numeric_limits<int>::max()) / 1000;
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > longest)
        return std::nullopt;
    // Rounded up, so that a tiny positive wait does not become 0: 0.0004 s is 0.4 ms and gives 1
    // ms, while 1.5 s gives 1500 ms.
    return std::chrono::milliseconds(qint64(std::ceil(seconds * 1000)));
}

// One of the options every command takes; words[index] is it, and index moves past its value.
// Absent when words[index] is none of them; an outcome when it is one, wrongly given.
enum class Taken { No, Yes };
// Shared by run() and jobOptions(), whose loops both step index themselves. So index is left on
// the last word used: with "--timeout 30" at 0 and 1 it ends at 1, and the caller's ++index goes
// on to 2. Callers look at the returned outcome first, since taken is Yes for a wrongly given
// option too.
std::optional<CommandOutcome> takeSetting(
    const QStringList &words, qsizetype &index, Settings &settings, Taken &taken)
{
    const QString &word = words.at(index);
    taken = Taken::Yes;
    if (word == QLatin1String("--json")) {
        settings.json = true;
    } else if (word == QLatin1String("--keep")) {
        settings.keep = true;
    } else if (word == QLatin1String("--timeout")) {
        // A --timeout that is the last word has no value to read; it ends in the same usage error
        // as a malformed number. The bounds test must come before words.at().
        const std::optional<std::chrono::milliseconds> timeout =
            index + 1 < words.size() ? timeoutFrom(words.at(index + 1)) : std::nullopt;
        if (!timeout)
            return CommandOutcome::usage(QStringLiteral("--timeout takes a number of seconds above 0"));
        settings.timeout = timeout;
        // Steps onto the value, so the caller's loop does not read it as an option or a command.
        ++index;
    } else {
        taken = Taken::No;
    }
    return std::nullopt;
}

// The path goes to another process, whose working directory may differ from the shell's, so it is
// made absolute here. In /work/a, "../b/x.app" becomes "/work/b/x.app". The cleaning works on the
// text alone: symbolic links are not resolved and the item need not exist.
QString absolute(const QString &path)
{
    const QUrl url(path);
    if (url.isLocalFile())
        return QDir::cleanPath(url.toLocalFile());
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// Kestrane's commands on the bus, with the settings the command line gave.
class Commands final {
public:
    // Keeps a reference to the settings, so the caller's object must outlive this one.
    Commands(QDBusConnection bus, Settings &settings)
        : m_bus(std::move(bus))
        , m_settings(settings)
    {
    }

    // Tries the application's own commands and hands "document" and "window" on to the object
    // named by the ID. It may change the settings, so read those for the report only after it
    // returns.
    CommandOutcome run(const QString &command, const QStringList &words);

private:
    // A job waits as long as it takes; anything else answers at once.
    ControlClient client(bool job) const
    {
        // With no time-out given, a job passes the empty optional on, which sets no limit. A
        // time-out the user gave applies to both kinds of command.
        if (m_settings.timeout || job)
            return ControlClient(m_bus, m_settings.timeout);
        return ControlClient(m_bus, ControlClient::defaultTimeout);
    }
    // Here and in job(), no value means "not one of my commands", so the caller goes on to its
    // next group. An outcome, be it a result or a usage error, ends the search.
    std::optional<CommandOutcome> property(const QString &path, const QString &interface,
        const QString &command, const QStringList &words) const;
    std::optional<CommandOutcome> job(const QString &path, const QString &interface, const QString &command,
        const QStringList &words) const;
    // Unlike in property() and job(), no value here means success: the options were understood and
    // filled in. An outcome is the usage error to return.
    std::optional<CommandOutcome> jobOptions(
        const QString &command, const QStringList &words, QVariantMap &options) const;
    CommandOutcome document(const QString &id, const QString &command, const QStringList &words) const;
    CommandOutcome makeDocument(const QStringList &words) const;

    QDBusConnection m_bus;
    // A reference, so that even the const methods can record a --json, --keep or --timeout found
    // among a job's options where run() sees it.
    Settings &m_settings;
};

// The options of a job command after its path.
std::optional<CommandOutcome> Commands::jobOptions(
    const QString &command, const QStringList &words, QVariantMap &options) const
{
    // Which options each command accepts. The keys must match those of members in job(): a command
    // missing here would have every option of its own refused. A new option needs an entry here
    // and a branch in the loop below.
    static const QHash<QString, QStringList> taken = {
        {QStringLiteral("submit"),
            {QStringLiteral("--showing-dialogs"), QStringLiteral("--skipping-stapling")}},
        {QStringLiteral("staple"), {QStringLiteral("--showing-dialogs")}},
        {QStringLiteral("sign"), {QStringLiteral("--showing-dialogs")}},
        {QStringLiteral("history"), {QStringLiteral("--page"), QStringLiteral("--xml")}},
        {QStringLiteral("prepare"), {QStringLiteral("--identity")}},
        {QStringLiteral("resume"), {QStringLiteral("--showing-dialogs")}},
    };
    for (qsizetype index = 0; index < words.size(); ++index) {
        Taken setting = Taken::No;
        // The settings common to all commands are tried first, so "submit PATH --json" works like
        // "--json submit PATH" and they need no entry in the table.
        if (std::optional<CommandOutcome> wrong = takeSetting(words, index, m_settings, setting))
            return wrong;
        if (setting == Taken::Yes)
            continue;
        const QString &word = words.at(index);
        // Also catches stray words: in "submit a.app b.app" the second path is no option of submit
        // and is refused. Past this test, the branches below need not ask whether the option suits
        // the command.
        if (!taken.value(command).contains(word))
            return CommandOutcome::usage(QStringLiteral("%1 takes no %2").arg(command, word) + helpHint);
        const bool hasValue = index + 1 < words.size();
        if (word == QLatin1String("--showing-dialogs")) {
            options.insert(QStringLiteral("showingDialogs"), true);
        } else if (word == QLatin1String("--skipping-stapling")) {
            options.insert(QStringLiteral("skippingStapling"), true);
        } else if (word == QLatin1String("--xml")) {
            options.insert(QStringLiteral("xmlOutput"), true);
        } else if (word == QLatin1String("--page")) {
            bool ok = false;
            // Without a following word ok stays false, so a missing number and a bad one such as
            // "-1" meet the same test.
            const qulonglong page = hasValue ? words.at(index + 1).toULongLong(&ok) : 0;
            // The value is read as unsigned, but the limit is the largest signed 64-bit number,
            // 9223372036854775807, so a page also fits a qint64.
            if (!ok || page > qulonglong(std::numeric_limits<qint64>::max()))
                return CommandOutcome::usage(
                    QStringLiteral("--page takes a page number (0, 1, ...), not '%1'")
                        .arg(hasValue ? words.at(index + 1) : QString()));
            options.insert(QStringLiteral("pageToFetch"), page);
            ++index;
        } else if (word == QLatin1String("--identity")) {
            if (!hasValue)
                return CommandOutcome::usage(QStringLiteral("--identity takes the identity's name"));
            // The next word is taken as it stands, even if it starts with "--". The increment
            // inside the call both picks the value and steps over it.
            options.insert(QStringLiteral("signingIdentity"), words.at(++index));
        }
    }
    return std::nullopt;
}

// submit, staple, sign, history and prepare, to the application or a document.
std::optional<CommandOutcome> Commands::job(
    const QString &path, const QString &interface, const QString &command, const QStringList &words) const
{
    static const QHash<QString, QString> members = {
        {QStringLiteral("submit"), QStringLiteral("SubmitForNotarizing")},
        {QStringLiteral("staple"), QStringLiteral("StapleOnly")},
        {QStringLiteral("sign"), QStringLiteral("SignOnly")},
        {QStringLiteral("history"), QStringLiteral("FetchHistory")},
        {QStringLiteral("prepare"), QStringLiteral("PrepareForNotarizing")},
        {QStringLiteral("resume"), QStringLiteral("ResumeSubmission")},
    };
    // An unknown key gives an empty string, which tells the caller that this is no job command.
    const QString member = members.value(command);
    if (member.isEmpty())
        return std::nullopt;
    // history is the one command here with nothing before its options, so its words are parsed
    // from the first; the others skip one word.
    const bool takesItem = command != QLatin1String("history");
    // The item must come before the options: "submit --showing-dialogs a.app" is refused rather
    // than taking the option for a path. An item whose name starts with "--" can be given as
    // "./--name".
    if (takesItem && (words.isEmpty() || words.constFirst().startsWith(QStringLiteral("--"))))
        return CommandOutcome::usage(QStringLiteral("%1 takes the item's PATH").arg(command));
    QVariantMap options;
    // Must run before keep and the time-out are read below, since either may stand among these
    // words.
    if (std::optional<CommandOutcome> wrong = jobOptions(command, words.mid(takesItem ? 1 : 0), options))
        return wrong;
    // The window the application opens for the job closes once the job has answered.
    const bool opensWindow = path == ObjectPaths::application && command != QLatin1String("prepare");
    // Sent only for a window the application opens itself. A job given to an existing document
    // never asks for that document to be closed, with or without --keep.
    if (opensWindow && !m_settings.keep)
        options.insert(QStringLiteral("closingDocument"), true);
    QVariantList arguments;
    // An ID must not pass through absolute(), which would put the current directory in front of
    // it.
    if (command == QLatin1String("resume"))
        arguments.append(words.constFirst()); // the submission's id
    else if (takesItem)
        arguments.append(absolute(words.constFirst()));
    // The options go last and are sent even when empty. "submit /a/b.app --keep" sends the path
    // and an empty map; "history" sends the map alone, holding closingDocument.
    arguments.append(options);
    // The client is made only now, so that a --timeout among the job's options counts. prepare
    // just opens a window and is not waited for as a job.
    return client(command != QLatin1String("prepare")).invoke(path, interface, member, arguments);
}

// get, set and properties on one object.
std::optional<CommandOutcome> Commands::property(
    const QString &path, const QString &interface, const QString &command, const QStringList &words) const
{
    if (command == QLatin1String("get")) {
        // The key is not checked against the interface file here, as set does; it goes to the
        // object as typed.
        if (words.size() != 1)
            return CommandOutcome::usage(QStringLiteral("get takes one KEY"));
        return client(false).get(path, interface, words.constFirst());
    }
    if (command == QLatin1String("set")) {
        if (words.size() < 2)
            return CommandOutcome::usage(QStringLiteral("set takes a KEY and its VALUE"));
        const QString &name = words.constFirst();
        // The words can only be turned into a value once the property's type is known. A name the
        // interface does not list yields an empty type and is refused before anything is sent.
        const QString type = ValueText::propertyTypes(interface).value(name);
        if (type.isEmpty())
            return CommandOutcome::usage(QStringLiteral("no such property: %1").arg(name));
        // All words after the key go to parse(), so a list gets one element per word and a text
        // needs no quoting.
        const Result<QVariant> value = ValueText::parse(name, type, words.mid(1));
        if (!value)
            return CommandOutcome::usage(value.error());
        return client(false).set(path, interface, name, *value);
    }
    if (command == QLatin1String("properties")) {
        if (!words.isEmpty())
            return CommandOutcome::usage(QStringLiteral("properties takes no arguments"));
        return client(false).getAll(path, interface);
    }
    return std::nullopt;
}

// Commands shared with the application come first, addressed to this document's path, then the
// ones only a document has. "document 7 submit a.app" thus goes through the same job() as "submit
// a.app", with another path and interface.
CommandOutcome Commands::document(const QString &id, const QString &command, const QStringList &words) const
{
    const QString path = ObjectPaths::documents + u'/' + id;
    const QString &interface = ObjectPaths::documentInterface;
    if (std::optional<CommandOutcome> outcome = property(path, interface, command, words))
        return *outcome;
    if (std::optional<CommandOutcome> outcome = job(path, interface, command, words))
        return *outcome;
    static const QHash<QString, QString> members = {
        {QStringLiteral("fetch-log"), QStringLiteral("FetchLog")},
        {QStringLiteral("clear-log"), QStringLiteral("ClearLog")},
        {QStringLiteral("close"), QStringLiteral("Close")},
    };
    // The last group tried, so a command not found here is unknown altogether.
    if (!members.contains(command))
        return CommandOutcome::usage(QStringLiteral("unknown document command: %1").arg(command) + helpHint);
    if (!words.isEmpty())
        return CommandOutcome::usage(QStringLiteral("%1 takes no arguments").arg(command));
    return client(false).invoke(path, interface, members.value(command), {});
}

// The ledger, read from its file: it needs no running Kestrane. One line per submission.
CommandOutcome submissions(const QStringList &words)
{
    // A free function rather than a member of Commands, as it uses neither the bus nor the
    // settings.
    if (!words.isEmpty())
        return CommandOutcome::usage(QStringLiteral("submissions takes no arguments"));
    const Result<QList<SubmissionEntry>> entries = SubmissionLedger().entries();
    if (!entries)
        return CommandOutcome::failure(ExitStatus::Failed, entries.error());
    QJsonArray lines;
    // One string per entry, its fields in the order the usage text lists them. Scripts split on
    // the tabs, so keep the order and the count. An empty ledger gives an empty array and still
    // succeeds.
    for (const SubmissionEntry &entry : entries.value()) {
        const QStringList fields{entry.id, entry.state, entry.created.toString(Qt::ISODate),
            entry.updated.toString(Qt::ISODate), entry.client, entry.credentialKind(), entry.credentialName(),
            entry.archiveSha256, entry.archivePath, entry.itemPath};
        lines.append(fields.join(u'\t'));
    }
    return CommandOutcome::success(lines);
}

// Each VALUE is exactly one word, unlike with set, because the next word is already the next KEY.
// A text with spaces must therefore be quoted in the shell.
CommandOutcome Commands::makeDocument(const QStringList &words) const
{
    // No words at all is an even count too: the record stays empty and the window opens without
    // properties of its own.
    if (words.size() % 2 != 0)
        return CommandOutcome::usage(QStringLiteral("make takes KEY VALUE pairs"));
    const QHash<QString, QString> types = ValueText::propertyTypes(ObjectPaths::documentInterface);
    QDBusArgument record;
    // Declares a map from string to variant (a{sv}), which lets properties of different types
    // share one record.
    record.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    // Steps by pairs; index + 1 is always in range because an odd count was refused above. An
    // early return abandons the half-built record, so one bad pair means no window is made.
    for (qsizetype index = 0; index < words.size(); index += 2) {
        const QString &name = words.at(index);
        if (!types.contains(name))
            return CommandOutcome::usage(QStringLiteral("no such document property: %1").arg(name));
        const Result<QVariant> value = ValueText::parse(name, types.value(name), {words.at(index + 1)});
        if (!value)
            return CommandOutcome::usage(value.error());
        // Each entry needs its own begin and end around exactly one key and one value. A KEY given
        // twice is written as two entries.
        record.beginMapEntry();
        record << name << QDBusVariant(*value);
        record.endMapEntry();
    }
    record.endMap();
    return client(false).invoke(ObjectPaths::application, ObjectPaths::applicationInterface,
        QStringLiteral("MakeDocument"), {QVariant::fromValue(record)});
}

// Each group below either answers or lets the command fall through to the next, and the usage
// error at the end catches what none of them knows.
CommandOutcome Commands::run(const QString &command, const QStringList &words)
{
    const QString &app = ObjectPaths::application;
    const QString &appInterface = ObjectPaths::applicationInterface;
    if (std::optional<CommandOutcome> outcome = property(app, appInterface, command, words))
        return *outcome;
    if (std::optional<CommandOutcome> outcome = job(app, appInterface, command, words))
        return *outcome;
    // These read like commands but are properties of the application, so they go through get()
    // instead of a method call.
    static const QHash<QString, QString> lists = {
        {QStringLiteral("documents"), QStringLiteral("Documents")},
        {QStringLiteral("windows"), QStringLiteral("Windows")},
    };
    if (lists.contains(command)) {
        if (!words.isEmpty())
            return CommandOutcome::usage(QStringLiteral("%1 takes no arguments").arg(command));
        return client(false).get(app, appInterface, lists.value(command));
    }
    if (command == QLatin1String("make"))
        return makeDocument(words);
    if (command == QLatin1String("test-credentials")) {
        if (!words.isEmpty())
            return CommandOutcome::usage(QStringLiteral("test-credentials takes no arguments"));
        // The service may be slow or retried: it waits as a job command does.
        return client(true).invoke(app, appInterface, QStringLiteral("TestNotaryCredentials"), {});
    }
    if (command == QLatin1String("quit")) {
        if (!words.isEmpty())
            return CommandOutcome::usage(QStringLiteral("quit takes no arguments"));
        return client(false).invoke(app, appInterface, QStringLiteral("Quit"), {});
    }
    if (command == QLatin1String("open")) {
        if (words.isEmpty())
            return CommandOutcome::usage(QStringLiteral("open takes one PATH or more"));
        // Every path is made absolute on its own, so relative paths and file: URLs can be mixed.
        QStringList paths;
        for (const QString &word : words)
            paths.append(absolute(word));
        // The braces make a list with one argument, the whole list of paths, not one argument per
        // path.
        return client(false).invoke(app, appInterface, QStringLiteral("OpenFiles"), {paths});
    }
    if (command == QLatin1String("document") || command == QLatin1String("window")) {
        if (words.size() < 2)
            return CommandOutcome::usage(QStringLiteral("%1 takes an ID and a command").arg(command));
        // "document 7 set KEY a b" splits into the ID 7, the command set and the words KEY, a, b,
        // the same shape run() itself receives.
        if (command == QLatin1String("document"))
            return document(words.at(0), words.at(1), words.mid(2));
        // A window has properties only, so job commands are not tried here and end in the usage
        // error below.
        const QString path = ObjectPaths::windows + u'/' + words.at(0);
        if (std::optional<CommandOutcome> outcome =
                property(path, ObjectPaths::windowInterface, words.at(1), words.mid(2)))
            return *outcome;
        return CommandOutcome::usage(
            QStringLiteral("unknown window command: %1").arg(words.at(1)) + helpHint);
    }
    return CommandOutcome::usage(QStringLiteral("unknown command: %1").arg(command) + helpHint);
}

// Parses the leading options, answers what needs no bus, then connects and runs the command. Every
// path returns the exit status.
int run(const QStringList &arguments)
{
    Settings settings;
    qsizetype index = 0;
    // Stops at the first word that does not start with "-", which is the command. Options after it
    // are understood only by job commands: "get --json KEY" is a usage error, as get then sees two
    // words.
    for (; index < arguments.size() && arguments.at(index).startsWith(u'-'); ++index) {
        const QString &word = arguments.at(index);
        if (word == QLatin1String("--help") || word == QLatin1String("-h")) {
            std::fputs(usageText, stdout);
            return int(ExitStatus::Success);
        }
        if (word == QLatin1String("--version")) {
            std::fprintf(stdout, "kestranectl %s\n", KESTRANE_VERSION);
            return int(ExitStatus::Success);
        }
        Taken taken = Taken::No;
        // The report uses the settings read so far: with "--bad --json" the error comes out as
        // text, with "--json --bad" as JSON.
        if (std::optional<CommandOutcome> wrong = takeSetting(arguments, index, settings, taken))
            return report(*wrong, settings.json);
        if (taken == Taken::No)
            return report(CommandOutcome::usage(QStringLiteral("unknown option: %1").arg(word) + helpHint),
                settings.json);
    }
    if (index == arguments.size())
        return report(CommandOutcome::usage(QStringLiteral("no command given") + helpHint), settings.json);
    const QString command = arguments.at(index);
    if (command == QLatin1String("help")) {
        std::fputs(usageText, stdout);
        return int(ExitStatus::Success);
    }
    // Answered before the bus is opened, so it also works where there is no session bus.
    if (command == QLatin1String("submissions"))
        return report(submissions(arguments.mid(index + 1)), settings.json);
    // Before the bus connection's thread starts reading replies.
    ScriptValues::registerTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return report(CommandOutcome::failure(ExitStatus::Unreachable,
                          QStringLiteral("no session bus: %1").arg(bus.lastError().message())),
            settings.json);
    Commands commands(bus, settings);
    // Has to finish before settings.json is read for the report, since a --json among a job's
    // options is only found in here.
    const CommandOutcome outcome = commands.run(command, arguments.mid(index + 1));
    return report(outcome, settings.json);
}

} // namespace

// The calls to Kestrane are made directly from run(), so the event loop is never started with
// exec(); the value run() returns is the exit status.
int main(int argc, char *argv[])
{
    // Must exist before run() uses the bus, and arguments() below reads the command line it was
    // given.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestranectl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRANE_VERSION));
    // mid(1) drops the program's own name, so run() finds the first option or the command at index
    // 0.
    return run(QCoreApplication::arguments().mid(1));
}
