/*
 * Runs a command line through the shell and decodes what it printed. shellEnvironment prepares the
 * child's variables, then a ChildProcess is started, collected and reaped in that order, filling
 * the local output buffer that is decoded last. Both buffers are declared before the child because
 * its sinks must outlive it.
 */
#include "tasks/ShellCommand.h"

#include "platform/SystemRoot.h"
#include "tasks/ChildProcess.h"

#include <QFile>
#include <QStringDecoder>

#include <optional>
#include <unistd.h>

extern char **environ;

namespace {
const QByteArray shellPath = QByteArrayLiteral("/bin/sh");
const QByteArray pathPrefix = QByteArrayLiteral("PATH=");

QByteArray defaultSearchPath()
{
    // With a null buffer confstr only reports the size needed, the terminating null included.
    const size_t length = ::confstr(_CS_PATH, nullptr, 0);
    if (length == 0)
        return QByteArrayLiteral("/usr/bin:/bin");
    QByteArray path(static_cast<qsizetype>(length), '\0');
    ::confstr(_CS_PATH, path.data(), length);
    // Drops that terminating null, which would otherwise end up inside the PATH entry.
    path.chop(1);
    return path;
}

// Our environment with the system root's usr/bin first on PATH, so the shell finds the tools of
// the root; absent (ours unchanged) when the root is "/".
std::optional<QList<QByteArray>> shellEnvironment()
{
    const QString root = SystemRoot::root();
    if (root == QLatin1String("/"))
        return std::nullopt;
    const QByteArray rootBin = QFile::encodeName(root) + "/usr/bin";
    QList<QByteArray> entries;
    QByteArray searchPath = defaultSearchPath();
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        if (text.startsWith(pathPrefix))
            searchPath = text.mid(pathPrefix.size());
        else
            entries.append(text);
    }
    // An empty search path adds no colon, as an empty PATH element means the current directory.
    // Root "/r" with PATH "/bin" gives "PATH=/r/usr/bin:/bin".
    entries.append(pathPrefix + rootBin + (searchPath.isEmpty() ? QByteArray() : ":" + searchPath));
    return entries;
}
} // namespace

std::optional<QString> runCommandSimple(const QString &commandLine)
{
    ChildProcess::Launch launch;
    launch.executable = shellPath;
    launch.arguments = {shellPath, QByteArrayLiteral("-c"), commandLine.toUtf8()};
    launch.errorStream = ChildProcess::ErrorStream::Inherited;
    launch.environment = shellEnvironment();

    QByteArray output;
    QByteArray unused;
    ChildProcess shell(output, unused);
    if (shell.start(launch) != 0)
        return std::nullopt;
    shell.collect();
    shell.reap();

    if (output.isEmpty())
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(output);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}
