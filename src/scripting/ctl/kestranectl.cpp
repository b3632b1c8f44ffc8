// kestranectl: scripts Kestrane from the shell over the session bus.

#include "ControlClient.h"
#include "ValueText.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptValues.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QUrl>

#include <cstdio>

namespace {

// clang-format off
const char *const usageText =
    "usage: kestranectl COMMAND [ARGUMENT...]\n"
    "\n"
    "Scripts the running Kestrane (kestrane, or kestrane --headless) over the session bus.\n"
    "A job command waits for its job and prints its result: the finished item, or the history.\n"
    "\n"
    "Application:\n"
    "  get KEY                        print a property (AEPollingDelay, AEAppStatus, ...)\n"
    "  set KEY VALUE...               set a property (\"missing value\" for none)\n"
    "  properties                     print the properties record\n"
    "  submit PATH [--showing-dialogs] [--skipping-stapling]\n"
    "                                 sign, notarize and staple an item in a new window\n"
    "  staple PATH [--showing-dialogs]\n"
    "                                 staple an item submitted earlier\n"
    "  sign PATH [--showing-dialogs]  sign an application or a folder of code\n"
    "  history [--page N] [--xml]     print the notarization history\n"
    "  prepare PATH [--identity NAME] open a window prepared to submit the item\n"
    "  make [KEY VALUE]...            open a new window with these properties; print its ID\n"
    "  open PATH...                   open items as a second launch does\n"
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
    "Values print as the shell reads them: \"missing value\" for none, one line per list element.\n"
    "A failure prints \"error NUMBER: TEXT\" (and \"from: TEXT\") on standard error, exit status 1.\n"
    "docs/scripting.md describes every property and command.\n";
// clang-format on

int usage(int status)
{
    std::fputs(usageText, status == 0 ? stdout : stderr);
    return status;
}

QString absolute(const QString &path)
{
    const QUrl url(path);
    if (url.isLocalFile())
        return QDir::cleanPath(url.toLocalFile());
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// The options of a job command after its path; false for one it does not know.
bool jobOptions(const QStringList &words, QVariantMap &options)
{
    for (qsizetype index = 0; index < words.size(); ++index) {
        const QString &word = words.at(index);
        const bool hasValue = index + 1 < words.size();
        if (word == QLatin1String("--showing-dialogs"))
            options.insert(QStringLiteral("showingDialogs"), true);
        else if (word == QLatin1String("--skipping-stapling"))
            options.insert(QStringLiteral("skippingStapling"), true);
        else if (word == QLatin1String("--xml"))
            options.insert(QStringLiteral("xmlOutput"), true);
        else if (word == QLatin1String("--page") && hasValue)
            options.insert(QStringLiteral("pageToFetch"), words.at(++index).toUInt());
        else if (word == QLatin1String("--identity") && hasValue)
            options.insert(QStringLiteral("signingIdentity"), words.at(++index));
        else
            return false;
    }
    return true;
}

// submit, staple, sign, history and prepare, to the application or a document.
std::optional<int> jobCommand(const ControlClient &client, const QString &path, const QString &interface,
    const QString &command, const QStringList &words)
{
    static const QHash<QString, QString> members = {
        {QStringLiteral("submit"), QStringLiteral("SubmitForNotarizing")},
        {QStringLiteral("staple"), QStringLiteral("StapleOnly")},
        {QStringLiteral("sign"), QStringLiteral("SignOnly")},
        {QStringLiteral("history"), QStringLiteral("FetchHistory")},
        {QStringLiteral("prepare"), QStringLiteral("PrepareForNotarizing")},
    };
    const QString member = members.value(command);
    if (member.isEmpty())
        return std::nullopt;
    const bool takesItem = command != QLatin1String("history");
    if (takesItem && words.isEmpty())
        return usage(2);
    QVariantMap options;
    if (!jobOptions(words.mid(takesItem ? 1 : 0), options))
        return usage(2);
    QVariantList arguments;
    if (takesItem)
        arguments.append(absolute(words.constFirst()));
    arguments.append(options);
    return client.printResult(path, interface, member, arguments);
}

// get, set and properties on one object.
std::optional<int> propertyCommand(const ControlClient &client, const QString &path, const QString &interface,
    const QString &command, const QStringList &words)
{
    if (command == QLatin1String("get") && words.size() == 1)
        return client.get(path, interface, words.constFirst());
    if (command == QLatin1String("set") && words.size() >= 2)
        return client.set(path, interface, words.constFirst(), words.mid(1));
    if (command == QLatin1String("properties") && words.isEmpty())
        return client.getAll(path, interface);
    return std::nullopt;
}

int documentCommand(
    const ControlClient &client, const QString &id, const QString &command, const QStringList &words)
{
    const QString path = ObjectPaths::documents + u'/' + id;
    const QString &interface = ObjectPaths::documentInterface;
    if (const std::optional<int> status = propertyCommand(client, path, interface, command, words))
        return *status;
    if (const std::optional<int> status = jobCommand(client, path, interface, command, words))
        return *status;
    static const QHash<QString, QString> members = {
        {QStringLiteral("fetch-log"), QStringLiteral("FetchLog")},
        {QStringLiteral("clear-log"), QStringLiteral("ClearLog")},
        {QStringLiteral("close"), QStringLiteral("Close")},
    };
    if (members.contains(command) && words.isEmpty())
        return client.printResult(path, interface, members.value(command), {});
    return usage(2);
}

int makeDocument(const ControlClient &client, const QStringList &words)
{
    if (words.size() % 2 != 0)
        return usage(2);
    const QHash<QString, QString> types = ValueText::propertyTypes(ObjectPaths::documentInterface);
    QDBusArgument record;
    record.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    for (qsizetype index = 0; index < words.size(); index += 2) {
        QString reason;
        const std::optional<QVariant> value =
            ValueText::parse(types.value(words.at(index)), {words.at(index + 1)}, &reason);
        if (!value) {
            std::fprintf(stderr, "error: %s: %s\n", qPrintable(words.at(index)), qPrintable(reason));
            return 1;
        }
        record.beginMapEntry();
        record << words.at(index) << QDBusVariant(*value);
        record.endMapEntry();
    }
    record.endMap();
    return client.printResult(ObjectPaths::application, ObjectPaths::applicationInterface,
        QStringLiteral("MakeDocument"), {QVariant::fromValue(record)});
}

int run(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return usage(2);
    const QString command = arguments.constFirst();
    const QStringList words = arguments.mid(1);
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help"))
        return usage(0);
    // Before the bus connection's thread starts reading replies.
    ScriptValues::registerTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "error: no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    const ControlClient client(bus);
    const QString &app = ObjectPaths::application;
    const QString &appInterface = ObjectPaths::applicationInterface;
    if (const std::optional<int> status = propertyCommand(client, app, appInterface, command, words))
        return *status;
    if (const std::optional<int> status = jobCommand(client, app, appInterface, command, words))
        return *status;
    if (command == QLatin1String("documents") && words.isEmpty())
        return client.get(app, appInterface, QStringLiteral("Documents"));
    if (command == QLatin1String("windows") && words.isEmpty())
        return client.get(app, appInterface, QStringLiteral("Windows"));
    if (command == QLatin1String("make"))
        return makeDocument(client, words);
    if (command == QLatin1String("quit") && words.isEmpty())
        return client.printResult(app, appInterface, QStringLiteral("Quit"), {});
    if (command == QLatin1String("open") && !words.isEmpty()) {
        QStringList paths;
        for (const QString &word : words)
            paths.append(absolute(word));
        return client.printResult(app, appInterface, QStringLiteral("OpenFiles"), {paths});
    }
    if (command == QLatin1String("document") && words.size() >= 2)
        return documentCommand(client, words.at(0), words.at(1), words.mid(2));
    if (command == QLatin1String("window") && words.size() >= 2) {
        const QString path = ObjectPaths::windows + u'/' + words.at(0);
        if (const std::optional<int> status =
                propertyCommand(client, path, ObjectPaths::windowInterface, words.at(1), words.mid(2)))
            return *status;
    }
    return usage(2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestranectl"));
    return run(QCoreApplication::arguments().mid(1));
}
