/*
 * Registers itself as the launch observer while it lives and keeps a copy of every launch reported
 * to it. A mutex guards the list, so launches may be reported from one thread while a test reads
 * them on another.
 */
#include "LaunchRecording.h"

#include <QMutexLocker>

LaunchRecording::LaunchRecording()
{
    LaunchObserver::install(this);
}

LaunchRecording::~LaunchRecording()
{
    LaunchObserver::install(nullptr);
}

void LaunchRecording::launched(
    const QByteArray &executable, const QList<QByteArray> &arguments, const QList<QByteArray> &environment)
{
    const QMutexLocker lock(&m_mutex);
    m_launches.append({executable, arguments, environment});
}

QList<LaunchRecording::Launch> LaunchRecording::launches() const
{
    const QMutexLocker lock(&m_mutex);
    return m_launches;
}

QList<QByteArray> LaunchRecording::programs() const
{
    QList<QByteArray> names;
    // launches() locks and returns a copy; taking the lock here as well would deadlock, as QMutex
    // is not recursive. A launch without arguments gives an empty name.
    for (const Launch &launch : launches())
        names.append(launch.arguments.value(0));
    return names;
}

QByteArray LaunchRecording::text() const
{
    QByteArray all;
    for (const Launch &launch : launches()) {
        all += launch.executable + '\n';
        for (const QByteArray &argument : launch.arguments)
            all += argument + '\n';
        for (const QByteArray &entry : launch.environment)
            all += entry + '\n';
    }
    return all;
}

void LaunchRecording::clear()
{
    const QMutexLocker lock(&m_mutex);
    m_launches.clear();
}
