/*
 * Settles over the session bus whether this process runs the application or passes its items to
 * one that already does. isRunningElsewhere() only asks and changes nothing on the bus; claim()
 * gives the binding answer, and when another owner is found sendToRunningInstance() delivers the
 * items.
 */
#include "SingleInstance.h"

#include "platform/CommandLinePath.h"
#include "scripting/ScriptingService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QUrl>

const QString SingleInstance::serviceName = QStringLiteral("org.kestrane.Kestrane");
const QString SingleInstance::objectPath = QStringLiteral("/org/kestrane/Kestrane");
const QString SingleInstance::interfaceName = QStringLiteral("org.kestrane.Kestrane.Application");

namespace {
// Past this limit the blocking call returns an error message, so an owner that never replies ends
// in a failure, not a hang.
constexpr int handOverTimeoutMs = 10000;
}

SingleInstance::SingleInstance(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

SingleInstance::Role SingleInstance::claim(ScriptingService &objects)
{
    if (!m_bus.isConnected())
        return Role::Standalone;
    // The objects are served before the name is taken, so that a later launch never finds the
    // name without the objects behind it.
    if (!objects.registerObjects())
        return Role::Standalone;
    // Two launches can both pass isRunningElsewhere(); the bus gives the name to one connection
    // and the other gets false here.
    if (!m_bus.registerService(serviceName)) {
        objects.unregisterObjects();
        return Role::Secondary;
    }
    return Role::Primary;
}

bool SingleInstance::isRunningElsewhere() const
{
    if (!m_bus.isConnected())
        return false;
    const QDBusReply<bool> registered = m_bus.interface()->isServiceRegistered(serviceName);
    return registered.isValid() && registered.value();
}

Result<void> SingleInstance::sendToRunningInstance(const QStringList &paths) const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("OpenFiles"));
    call << paths;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, handOverTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return Result<void>::failure(reply.errorMessage());
    return Result<void>::success();
}

QStringList SingleInstance::absolutePaths(const QStringList &items)
{
    QStringList paths;
    for (const QString &item : items) {
        const QUrl url(item);
        const QString path = url.isLocalFile() ? url.toLocalFile() : item;
        paths.append(CommandLinePath::absolute(path, QDir::currentPath()));
    }
    return paths;
}
