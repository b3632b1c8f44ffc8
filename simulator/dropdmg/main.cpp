// DropDMG.app's executable: serves DropDMG's scripting interface on the session bus.
#include "DropDMGService.h"
#include "TerminationSignal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "DropDMG: no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    DropDMGService service;
    if (!bus.registerObject(QString::fromLatin1(DropDMGService::ObjectPath), &service,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)
        || !bus.registerService(QString::fromLatin1(DropDMGService::ServiceName))) {
        std::fprintf(stderr, "DropDMG: cannot serve %s: %s\n", DropDMGService::ServiceName,
            qPrintable(bus.lastError().message()));
        return 1;
    }
    quitOnTerminationSignals();
    // It ends with its bus, as an application ends with the user's session (the bus may have
    // started it).
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
        QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), &application,
        SLOT(quit()));
    return application.exec();
}
