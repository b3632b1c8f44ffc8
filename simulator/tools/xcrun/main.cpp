// xcrun: finds a developer tool in the active developer folder (Xcode's) and runs it in its
// place, so its output and exit status are the tool's.
#include "SimEnvironment.h"
#include "ToolConsole.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Steps over the options before the tool name, looks the name up in two folders below the system
// root, then prints the path or replaces this process with the tool. main() checks in a fixed
// order: usage, an early answer from ToolConsole, the developer folder, then the tool itself.
// Paths stay macOS paths until underRoot() puts the root in front, so the message about a missing
// developer folder shows the macOS path.
const QString developerFolder = QStringLiteral("/Applications/Xcode.app/Contents/Developer");
const QString systemToolFolder = QStringLiteral("/usr/bin");
constexpr int UnknownToolStatus = 72;
constexpr int UsageStatus = 1;

// Options that take a value, skipped before the tool name.
const QStringList valueOptions{"-sdk", "--sdk", "-toolchain", "--toolchain", "-run", "--run"};
const QStringList plainOptions{"-v", "--verbose", "-l", "--log", "-n", "--no-cache", "-k", "--kill-cache"};

void error(const QString &message)
{
    std::fprintf(stderr, "xcrun: error: %s\n", message.toLocal8Bit().constData());
}

// The path under the system root, as the real tool sees it at the macOS path.
QString underRoot(const QString &systemPath)
{
    return SimEnvironment::root() + systemPath;
}

bool isExecutableFile(const QString &path)
{
    // Folders usually carry the execute bit too, so that bit alone does not make a tool.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString findTool(const QString &name)
{
    // Only bare names are looked up; a name with a slash counts as not found and ends in status
    // 72.
    if (name.contains(QLatin1Char('/')))
        return {};
    // The developer folder comes first, so a tool present in both is taken from there.
    for (const QString &folder : {developerFolder + QStringLiteral("/usr/bin"), systemToolFolder}) {
        const QString candidate = underRoot(folder + QLatin1Char('/') + name);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

// Returns only when execv() fails. The array must end with a null pointer, which the tail of
// main()'s argv does, and program must stay alive during the call because arguments[0] points into
// it.
int runTool(const QString &path, char *arguments[])
{
    const QByteArray program = QFile::encodeName(path);
    arguments[0] = const_cast<char *>(program.constData());
    ::execv(program.constData(), arguments);
    error(QStringLiteral("cannot run %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return UnknownToolStatus;
}

} // namespace

int main(int argc, char *argv[])
{
    bool findOnly = false;
    int index = 1;
    for (; index < argc; ++index) {
        const QString word = QString::fromLocal8Bit(argv[index]);
        // Steps over the value too. With -sdk as the last word, index ends at argc + 1, hence the
        // >= in the check after the loop.
        if (valueOptions.contains(word))
            ++index;
        else if (word == QLatin1String("-f") || word == QLatin1String("--find"))
            findOnly = true;
        else if (!plainOptions.contains(word))
            break;
    }
    if (index >= argc) {
        std::fprintf(stderr, "Usage: xcrun [options] <tool name> ... arguments ...\n");
        return UsageStatus;
    }
    const QString name = QString::fromLocal8Bit(argv[index]);
    if (const std::optional<int> status = ToolConsole::begin(QStringLiteral("xcrun"), name))
        return *status;
    if (!QFileInfo(underRoot(developerFolder)).isDir()) {
        error(QStringLiteral("invalid active developer path (%1), missing xcrun at: %1/usr/bin/xcrun")
                  .arg(developerFolder));
        return UsageStatus;
    }
    const QString tool = findTool(name);
    if (tool.isEmpty()) {
        error(QStringLiteral("unable to find utility \"%1\", not a developer tool or in PATH").arg(name));
        return UnknownToolStatus;
    }
    if (findOnly) {
        std::printf("%s\n", QFile::encodeName(tool).constData());
        return 0;
    }
    // For "xcrun -v stapler staple a.dmg" index is 2, so the tool gets stapler's full path,
    // "staple" and "a.dmg".
    return runTool(tool, argv + index);
}
