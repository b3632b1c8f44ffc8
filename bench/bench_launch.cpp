// A launch of Kestrane, from starting the kestrane command to the application answering "ready"
// over the session bus (a property read sent as soon as the name is owned is answered once the
// launch has ended: the first window shown, the identities listed and altool's version read).
// Headless, and with a window on whatever display QT_QPA_PLATFORM or DISPLAY name (offscreen
// unless one is set). The simulator root supplies altool and the identity listing. Run under a
// session bus of its own (`bench/launch-times` runs both under dbus-run-session, the window
// under Xvfb as well).
#include "SimulatorRoot.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

const QString serviceName = QStringLiteral("org.kestrane.Kestrane");
constexpr int launchTimeoutMs = 30000;

struct LaunchRoot {
    QTemporaryDir dir;
    QString error;
    bool installed = false;
    LaunchRoot()
    {
        // The tests' installer finds the built simulator through these.
        qputenv("KESTRANE_BUILD_DIR", KESTRANE_BUILD_DIR);
        qputenv("KESTRANE_SOURCE_DIR", KESTRANE_SOURCE_DIR);
        const QString root = dir.filePath(QStringLiteral("root"));
        installed = installSimulator(root, &error);
        if (installed)
            useSimulatorRoot(root);
    }
};

LaunchRoot &launchRoot()
{
    static LaunchRoot root;
    return root;
}

bool waitForName(QDBusConnection &bus)
{
    QDBusServiceWatcher watcher(serviceName, bus, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(launchTimeoutMs, &loop, &QEventLoop::quit);
    if (bus.interface()->isServiceRegistered(serviceName).value())
        return true;
    loop.exec();
    return bus.interface()->isServiceRegistered(serviceName).value();
}

QString applicationStatus(QDBusConnection &bus)
{
    QDBusMessage get = QDBusMessage::createMethodCall(serviceName, QStringLiteral("/org/kestrane/Kestrane"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kestrane.Kestrane.Application") << QStringLiteral("AEAppStatus");
    const QDBusMessage reply = bus.call(get, QDBus::Block, launchTimeoutMs);
    return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
}

void quitAndReap(QDBusConnection &bus, pid_t pid)
{
    bus.call(QDBusMessage::createMethodCall(serviceName, QStringLiteral("/org/kestrane/Kestrane"),
        QStringLiteral("org.kestrane.Kestrane.Application"), QStringLiteral("Quit")));
    int status = 0;
    waitpid(pid, &status, 0);
}

void launchToReady(benchmark::State &state, std::vector<std::string> arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        state.SkipWithError("no session bus (run under dbus-run-session)");
        return;
    }
    if (!launchRoot().installed) {
        state.SkipWithError(qPrintable(launchRoot().error));
        return;
    }
    // Another build's command may be measured beside this one (bench/launch-times --against).
    const QByteArray other = qgetenv("KESTRANE_BENCH_APP");
    arguments.insert(arguments.begin(), other.isEmpty() ? std::string(KESTRANE_APP) : other.toStdString());
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        if (bus.interface()->isServiceRegistered(serviceName).value()) {
            state.SkipWithError("another Kestrane serves the name on this bus");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start kestrane");
            return;
        }
        const bool named = waitForName(bus);
        const QString status = named ? applicationStatus(bus) : QString();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        quitAndReap(bus, pid);
        if (status != QStringLiteral("ready")) {
            state.SkipWithError(qPrintable(QStringLiteral("the launch ended \"%1\"").arg(status)));
            return;
        }
        state.SetIterationTime(elapsed.count());
    }
}

double smallest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

double largest(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

void BM_LaunchToReadyHeadless(benchmark::State &state)
{
    launchToReady(state, {"--headless"});
}

void BM_LaunchToReadyWindow(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    launchToReady(state, {});
}

} // namespace

BENCHMARK(BM_LaunchToReadyHeadless)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);
BENCHMARK(BM_LaunchToReadyWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);
