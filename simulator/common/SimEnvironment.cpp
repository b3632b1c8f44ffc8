/*
 * Finds the system root and the state folder and keeps small counters on disk. An environment
 * variable wins over the search above the executable. The other paths are built on these two
 * folders, so the functions depend on each other: the counters need the state folder, which needs
 * a root unless its own variable is set. Nothing is cached, so each call looks again.
 */
#include "SimEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char *const rootVariable = "KESTRANE_SYSTEM_ROOT";
const char *const stateVariable = "KESTRANE_SIM_STATE";
const QString controlCommand = QStringLiteral("sim/kestrane-sim");

QString rootAboveExecutable()
{
    // The link is resolved first, so the walk starts at the real program. With
    // /opt/sys/sim/kestrane-sim present, /opt/sys/usr/bin/tool gives /opt/sys.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QDir dir = QFileInfo(executable).dir();
    while (true) {
        if (QFileInfo::exists(dir.filePath(controlCommand)))
            return dir.absolutePath();
        if (!dir.cdUp())
            return {};
    }
}

QString countersFolder()
{
    return SimEnvironment::stateFolder() + QStringLiteral("/counters");
}

// Reads the number at the start of the locked file, writes it back plus one.
int bumpLockedCounter(int fd)
{
    // Reading one byte less than the zeroed buffer holds leaves a terminator for atoi. An empty
    // new file counts as 0, so the first answer is 1.
    char buffer[32] = {};
    const ssize_t length = pread(fd, buffer, sizeof buffer - 1, 0);
    const int next = (length > 0 ? atoi(buffer) : 0) + 1;
    const QByteArray text = QByteArray::number(next);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.constData(), size_t(text.size()), 0) != text.size())
        return 0;
    return next;
}

} // namespace

namespace SimEnvironment {

QString root()
{
    const QString fromEnvironment = qEnvironmentVariable(rootVariable);
    if (!fromEnvironment.isEmpty())
        return QDir(fromEnvironment).absolutePath();
    return rootAboveExecutable();
}

QString stateFolder()
{
    QString folder = qEnvironmentVariable(stateVariable);
    if (folder.isEmpty()) {
        const QString systemRoot = root();
        if (systemRoot.isEmpty())
            return {};
        folder = systemRoot + QStringLiteral("/sim/state");
    }
    folder = QDir(folder).absolutePath();
    QDir().mkpath(folder);
    return folder;
}

QString scenarioPath()
{
    const QString state = stateFolder();
    return state.isEmpty() ? QString() : state + QStringLiteral("/scenario.json");
}

QString serviceInfoPath()
{
    const QString state = stateFolder();
    return state.isEmpty() ? QString() : state + QStringLiteral("/service.json");
}

QString privateBinFolder()
{
    return root() + QStringLiteral("/sim/bin");
}

int incrementCounter(const QString &name)
{
    if (SimEnvironment::stateFolder().isEmpty() || !QDir().mkpath(countersFolder()))
        return 0;
    const QByteArray path = QFile::encodeName(countersFolder() + QLatin1Char('/') + name);
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    int value = 0;
    // The lock spans both the read and the write; otherwise two processes could both read 4 and
    // both answer 5.
    if (flock(fd, LOCK_EX) == 0) {
        value = bumpLockedCounter(fd);
        flock(fd, LOCK_UN);
    }
    close(fd);
    return value;
}

void clearCounters()
{
    // Without a state folder the path would come out as "/counters", so nothing is removed then.
    if (!SimEnvironment::stateFolder().isEmpty())
        QDir(countersFolder()).removeRecursively();
}

} // namespace SimEnvironment
