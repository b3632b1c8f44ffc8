// xattr: lists, prints, writes, deletes and clears extended attributes, with the options and
// messages of macOS's xattr.
#include "ExtendedAttributes.h"
#include "ToolConsole.h"

#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

enum class Action { List, Print, Write, Delete, Clear };

struct Options {
    Action action = Action::List;
    bool recursive = false;
    bool onLinks = false; // -s: the link itself, not what it points to
    // The underscore is there because long is a keyword.
    bool long_ = false; // -l
    bool hex = false; // -x
    QString name;
    QByteArray value;
    QStringList files;
};

const char usageText[] = "usage: xattr [-slz] file [file ...]\n"
                         "       xattr -p [-slz] attr_name file [file ...]\n"
                         "       xattr -w [-sz] attr_name attr_value file [file ...]\n"
                         "       xattr -d [-s] attr_name file [file ...]\n"
                         "       xattr -c [-s] file [file ...]\n"
                         "\n"
                         "The first form lists the names of all xattrs on the given file(s).\n"
                         "The second form (-p) prints the value of the xattr attr_name.\n"
                         "The third form (-w) sets the value of the xattr attr_name to attr_value.\n"
                         "The fourth form (-d) deletes the xattr attr_name.\n"
                         "The fifth form (-c) deletes (clears) all xattrs.\n"
                         "\n"
                         "options:\n"
                         "  -h: print this help\n"
                         "  -l: print long format (attr_name: attr_value)\n"
                         "  -r: act recursively\n"
                         "  -s: act on the symbolic link itself rather than what the link points to\n"
                         "  -v: also print filename (automatic with -r and with multiple files)\n"
                         "  -x: attr_value is represented as a hex string for input and output\n";

constexpr int UsageStatus = 2;

// Created on first use and shared by the whole program. Text can stay in its buffer until a flush
// or the end of the program, so output meant to come before an error message must be flushed
// first, as fail() does.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usage(const QString &problem = {})
{
    if (!problem.isEmpty())
        err() << "xattr: " << problem << "\n";
    err() << usageText;
    err().flush();
    return UsageStatus;
}

// List stands for no action chosen yet. Repeating an action is fine, as in -p -p, but -p -d
// answers false, which parse() treats like an unknown flag.
bool setAction(Options &options, Action action)
{
    if (options.action != Action::List && options.action != action)
        return false;
    options.action = action;
    return true;
}

// Single-letter flags may be grouped ("-rcs"); the first word that is not an option ends them.
std::optional<Options> parse(const QStringList &arguments, bool *verbose)
{
    Options options;
    qsizetype index = 0;
    for (; index < arguments.size(); ++index) {
        const QString &word = arguments.at(index);
        if (word == QLatin1String("--")) {
            // The -- itself is stepped over, and the words after it are taken as names or files
            // even when they start with a dash.
            ++index;
            break;
        }
        if (!word.startsWith(QLatin1Char('-')) || word.size() < 2)
            break;
        for (qsizetype i = 1; i < word.size(); ++i) {
            // A character outside Latin-1 becomes 0 and ends in the default branch.
            const char flag = word.at(i).toLatin1();
            bool known = true;
            switch (flag) {
            case 'r':
                options.recursive = true;
                break;
            case 's':
                options.onLinks = true;
                break;
            case 'l':
                options.long_ = true;
                break;
            case 'x':
                options.hex = true;
                break;
            case 'v':
                *verbose = true;
                break;
            case 'z':
                break; // compression of values is a macOS file-system detail
            case 'p':
                known = setAction(options, Action::Print);
                break;
            case 'w':
                known = setAction(options, Action::Write);
                break;
            case 'd':
                known = setAction(options, Action::Delete);
                break;
            case 'c':
                known = setAction(options, Action::Clear);
                break;
            default:
                known = false;
            }
            if (!known)
                return std::nullopt;
        }
    }
    const QStringList rest = arguments.mid(index);
    const bool takesName = options.action == Action::Print || options.action == Action::Write
        || options.action == Action::Delete;
    // The number of words the action takes before the files: 2 for -w, 1 for -p and -d, 0 for
    // listing and -c. At least one file must follow, so -w needs three words and -c one; fewer
    // gives nullopt.
    const qsizetype needed = (takesName ? 1 : 0) + (options.action == Action::Write ? 1 : 0);
    if (rest.size() < needed + 1)
        return std::nullopt;
    if (takesName)
        options.name = rest.at(0);
    // Kept as typed here; parsedValue() decodes hex later, when the value is written.
    if (options.action == Action::Write)
        options.value = rest.at(1).toUtf8();
    options.files = rest.mid(needed);
    return options;
}

// Gives text such as [Errno 13] Permission denied: 'a.txt'. The path goes in with the last arg()
// call, so percent signs in it are not filled in.
QString osError(int code, const QString &path)
{
    return QStringLiteral("[Errno %1] %2: '%3'")
        .arg(code)
        .arg(QString::fromLocal8Bit(std::strerror(code)), path);
}

QString shownValue(const QByteArray &value, bool hex)
{
    if (!hex)
        return QString::fromUtf8(value);
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Without the cast a byte from 0x80 up would be negative where char is signed, and would
        // print as eight digits.
        text += QString::asprintf("%02X", static_cast<unsigned char>(value.at(i)));
        // A newline follows each 16th byte and a space the others: 18 bytes give a line of 16 and
        // one of 2. The separator after the last byte is trimmed off.
        text += (i + 1) % 16 == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return text.trimmed();
}

std::optional<QByteArray> parsedValue(const Options &options)
{
    if (!options.hex)
        return options.value;
    QByteArray digits = options.value;
    // Spaces and newlines are dropped so that the output of -p -x can be used as input.
    digits.replace(' ', QByteArray()).replace('\n', QByteArray());
    if (digits.size() % 2 != 0)
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(digits);
    // fromHex() skips characters that are not hex digits, so the result is turned back and
    // compared: 4G yields the byte 04, which does not match 4G and is refused. Upper case on both
    // sides lets 4a and 4A pass alike.
    return bytes.toHex().toUpper() == digits.toUpper() ? std::optional(bytes) : std::nullopt;
}

// Applies the chosen action to each file in turn. visit() checks a path and descends into folders,
// act() picks the action, and errors go through fail(), which records them without stopping the
// run.
class Runner final {
public:
    Runner(const Options &options, bool verbose)
        : m_options(options)
        , m_showFile(verbose)
    {
    }

    int run()
    {
        if (m_options.files.size() > 1 || m_options.recursive)
            m_showFile = true;
        for (const QString &file : m_options.files)
            visit(file);
        out().flush();
        err().flush();
        return m_failed ? 1 : 0;
    }

private:
    void visit(const QString &path)
    {
        struct stat info { };
        const QByteArray name = QFile::encodeName(path);
        // Looks at the same object act() will work on. Without -s a link to nothing gives ENOENT
        // and is reported as no such file, while with -s the link itself is found.
        const int status =
            m_options.onLinks ? ::lstat(name.constData(), &info) : ::stat(name.constData(), &info);
        if (status != 0) {
            fail(errno == ENOENT ? QStringLiteral("No such file: %1").arg(path) : osError(errno, path));
            return;
        }
        act(path);
        struct stat own { };
        // lstat() is used even without -s: a link to a directory is not descended into, so a link
        // pointing back up the tree cannot make the recursion endless.
        if (m_options.recursive && ::lstat(name.constData(), &own) == 0 && S_ISDIR(own.st_mode))
            visitChildren(path);
    }

    void visitChildren(const QString &folder)
    {
        std::error_code error;
        // The paths are collected first because the iterator promises no order; sorting them makes
        // the output repeatable.
        std::vector<fs::path> children;
        for (const auto &entry : fs::directory_iterator(QFile::encodeName(folder).toStdString(), error))
            children.push_back(entry.path());
        if (error) {
            fail(osError(error.value(), folder));
            return;
        }
        std::sort(children.begin(), children.end());
        for (const fs::path &child : children)
            visit(QFile::decodeName(QByteArray::fromStdString(child.string())));
    }

    void act(const QString &path)
    {
        const ExtendedAttributes attributes(path, !m_options.onLinks);
        switch (m_options.action) {
        case Action::List:
            list(path, attributes);
            break;
        case Action::Print:
            print(path, attributes);
            break;
        case Action::Write:
            write(path, attributes);
            break;
        case Action::Delete:
            remove(path, attributes);
            break;
        case Action::Clear:
            if (!attributes.clear())
                fail(osError(errno, path));
            break;
        }
    }

    void list(const QString &path, const ExtendedAttributes &attributes)
    {
        const std::optional<QStringList> names = attributes.names();
        if (!names) {
            // A file system without extended attributes counts as a file with none: nothing is
            // printed and the run does not fail.
            if (errno != ENOTSUP)
                fail(osError(errno, path));
            return;
        }
        for (const QString &name : *names) {
            const QString prefix = m_showFile ? path + QStringLiteral(": ") : QString();
            if (!m_options.long_) {
                out() << prefix << name << "\n";
                continue;
            }
            // The attribute may have gone since it was listed; its name is then shown with an
            // empty value.
            const std::optional<QByteArray> value = attributes.value(name);
            out() << prefix << name << ": " << (value ? shownValue(*value, m_options.hex) : QString())
                  << "\n";
        }
    }

    void print(const QString &path, const ExtendedAttributes &attributes)
    {
        const std::optional<QByteArray> value = attributes.value(m_options.name);
        if (!value) {
            fail(QStringLiteral("%1: No such xattr: %2").arg(path, m_options.name));
            return;
        }
        const QString prefix = m_showFile ? path + QStringLiteral(": ") : QString();
        out() << prefix << shownValue(*value, m_options.hex) << "\n";
    }

    void write(const QString &path, const ExtendedAttributes &attributes)
    {
        // Decoded before anything is written, so bad hex leaves the file untouched.
        const std::optional<QByteArray> value = parsedValue(m_options);
        if (!value) {
            fail(QStringLiteral("Invalid hex string: %1").arg(QString::fromUtf8(m_options.value)));
            return;
        }
        if (!attributes.write(m_options.name, *value))
            fail(osError(errno, path));
    }

    void remove(const QString &path, const ExtendedAttributes &attributes)
    {
        if (attributes.remove(m_options.name))
            return;
        fail(errno == ENODATA ? QStringLiteral("%1: No such xattr: %2").arg(path, m_options.name)
                              : osError(errno, path));
    }

    // Flushes standard output first so that lines already printed come before the message. Callers
    // build the message before the call, so the flush cannot disturb the errno they report.
    void fail(const QString &message)
    {
        out().flush();
        err() << "xattr: " << message << "\n";
        err().flush();
        m_failed = true;
    }

    // This is a reference, so the options must outlive the runner, as they do in main().
    const Options &m_options;
    // Starts as -v; run() also turns it on for several files or -r.
    bool m_showFile;
    bool m_failed = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Looked for before parsing, so a separate -h anywhere wins, even where an attribute name or a
    // file would stand. In a group such as -rh it is not found here, and parse() refuses it.
    if (arguments.contains(QLatin1String("-h"))) {
        out() << usageText;
        return 0;
    }
    bool verbose = false;
    const std::optional<Options> options = parse(arguments, &verbose);
    if (!options)
        return usage();
    if (const std::optional<int> status =
            ToolConsole::begin(QStringLiteral("xattr"), options->files.value(0)))
        return *status;
    return Runner(*options, verbose).run();
}
