/*
 * Lists this process's direct children by reading the stat file of every numeric folder in /proc
 * and comparing the parent in it with our own PID.
 */
#include "ChildProcesses.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

// /proc/PID/stat: "PID (NAME) STATE PPID ..."; the name may hold spaces and parentheses.
struct ProcessStat {
    QString name;
    QString state;
    qint64 parent = -1;
};

ProcessStat readStat(const QString &pid)
{
    QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    // A process may end between the listing and this read; the parent then stays -1, which matches
    // no PID.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype open = text.indexOf(QLatin1Char('('));
    // The last parenthesis ends the name: "12 (a) b) S 7" gives the name "a) b", state S and
    // parent 7.
    const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open)
        return {};
    // Skips the parenthesis and the space after it, so the state comes first.
    const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
    if (rest.size() < 2)
        return {};
    return {text.mid(open + 1, close - open - 1), rest.at(0), rest.at(1).toLongLong()};
}

} // namespace

QStringList childProcesses()
{
    const qint64 self = qint64(getpid());
    QStringList children;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool isNumber = false;
        pid.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        const ProcessStat stat = readStat(pid);
        if (stat.parent == self)
            children.append(pid + QLatin1Char(' ') + stat.name + QLatin1Char(' ') + stat.state);
    }
    return children;
}
