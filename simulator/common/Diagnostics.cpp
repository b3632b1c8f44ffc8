/*
 * Stamps a message with the time, tool, process and thread, and writes it to standard error.
 */
#include "Diagnostics.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <unistd.h>

namespace Diagnostics {

QString prefix(const QString &toolName)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The first arg call fills %1 and %2, so the next two meet %3 and %4.
    return QStringLiteral("%1 %2[%3:%4] ").arg(stamp, toolName).arg(qint64(getpid())).arg(qint64(gettid()));
}

void printLine(const QString &toolName, const QString &message)
{
    const QByteArray line = (prefix(toolName) + message + QLatin1Char('\n')).toUtf8();
    fwrite(line.constData(), 1, size_t(line.size()), stderr);
    fflush(stderr);
}

} // namespace Diagnostics
