#include "app/LaunchProbes.h"

#include "job/BackgroundQueue.h"
#include "job/ToolDiscovery.h"

LaunchProbes::LaunchProbes(TavoTaskMaster &runner, QObject *parent)
    : QObject(parent)
    , m_runner(runner)
{
}

// The application drains the queue before the runner and this object go (JobWindows ends the
// background work first), so a probe never outlives what it reads or whom it answers; an answer
// still queued when this object goes is dropped with it.
void LaunchProbes::listIdentities()
{
    ++m_waiting;
    BackgroundQueue::run([this] {
        SigningIdentityLists lists = sampleCodesignIdentities();
        QMetaObject::invokeMethod(
            this,
            [this, lists = std::move(lists)] {
                m_identities = lists;
                answered();
            },
            Qt::QueuedConnection);
    });
}

void LaunchProbes::readAltoolVersion(const QString &altoolPath)
{
    ++m_waiting;
    BackgroundQueue::run([this, altoolPath] {
        const uint version = ToolDiscovery::findVersionNumberOfAltool(m_runner, altoolPath);
        QMetaObject::invokeMethod(
            this,
            [this, version] {
                m_altoolVersion = version;
                answered();
            },
            Qt::QueuedConnection);
    });
}

void LaunchProbes::answered()
{
    if (--m_waiting == 0)
        emit arrived();
}
