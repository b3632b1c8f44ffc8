// Xcode.app's executable: the running application is the owner of its bundle identifier on the
// session bus, so it owns "com.apple.dt.Xcode" until it is ended. A second launch leaves the
// running one in place, as opening a running application does.
#include "TerminationSignal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

#include <cstdio>

namespace {
const QString bundleIdentifier = QStringLiteral("com.apple.dt.Xcode");
// How often the program checks that its session still exists; it ends with its bus, as an
// application ends with the user's session.
constexpr int busCheckIntervalMs = 1000;

void quitWhenTheBusIsGone(QCoreApplication &application)
{
    auto *check = new QTimer(&application);
    QObject::connect(check, &QTimer::timeout, &application, [] {
        if (!QDBusConnection::sessionBus().isConnected())
            QCoreApplication::quit();
    });
    check->start(busCheckIntervalMs);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "Xcode: no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    if (bus.interface()->isServiceRegistered(bundleIdentifier))
        return 0;
    if (!bus.registerService(bundleIdentifier)) {
        std::fprintf(stderr, "Xcode: cannot own %s: %s\n", qPrintable(bundleIdentifier),
            qPrintable(bus.lastError().message()));
        return 1;
    }
    quitOnTerminationSignals();
    quitWhenTheBusIsGone(application);
    return application.exec();
}
