#include "SessionBusWatch.h"

namespace {
// The connection's own signal, made by the D-Bus library when the link to the bus breaks.
const QString localPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString localInterface = QStringLiteral("org.freedesktop.DBus.Local");
const QString disconnectedSignal = QStringLiteral("Disconnected");
} // namespace

SessionBusWatch::SessionBusWatch(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

bool SessionBusWatch::watch()
{
    return m_bus.isConnected()
        && m_bus.connect(
            QString(), localPath, localInterface, disconnectedSignal, this, SLOT(disconnected()));
}

void SessionBusWatch::disconnected()
{
    emit lost();
}
