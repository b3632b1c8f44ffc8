// A property read through D-Bus: Kestrane's application object against a trivial exported
// property, as a call from this process and as a command-line call (kestranectl against a bare
// gdbus call). Both services run on a thread of their own, on the session bus (run the
// benchmarks under dbus-run-session). `bench/ratios scripting` prints the ratios.
#include "job/ApplicationContext.h"
#include "platform/Defaults.h"
#include "scripting/ApplicationHost.h"
#include "scripting/ScriptingService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// These names are written out again as literals in TrivialObject's class info and in the gdbus
// arguments; a change here has to be made there too.
const QString kestraneService = QStringLiteral("org.kestrane.Kestrane");
const QString trivialService = QStringLiteral("org.kestrane.BenchTrivial");

// The class info names the D-Bus interface under which Status is exported, and a Get has to name
// that same interface. Q_OBJECT in a source file is why the .moc file is included at the end.
class TrivialObject final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrane.BenchTrivial")
    Q_PROPERTY(QString Status READ status)

public:
    QString status() const { return QStringLiteral("ready"); }
};

// The two services, each on a bus connection and a thread of its own.
struct Services {
    QThread thread;
    QObject worker; // runs the calls on the thread
    QTemporaryDir dir;
    // The context is built on a reference to this store, so it is declared first and destroyed
    // after the context; the folder holding its file outlives both.
    std::unique_ptr<Defaults> defaults;
    // A context without windows: only the application object's properties are read.
    std::unique_ptr<ApplicationContext> context;
    std::unique_ptr<ScriptingService> scripting;
    std::unique_ptr<TrivialObject> trivial;
    // Written on the service thread and read by the benchmarks without a lock, which works because
    // the constructor waits for startOnThread() to return.
    bool ready = false;

    Services()
    {
        // Without a bus the thread is never started and ready stays false, which makes each
        // benchmark skip itself with an error.
        if (!QDBusConnection::sessionBus().isConnected())
            return;
        worker.moveToThread(&thread);
        thread.start();
        // The worker now belongs to the running thread, so the lambda runs there. A blocking
        // queued call to an object of the calling thread would deadlock, hence the move first.
        QMetaObject::invokeMethod(
            &worker, [this] { startOnThread(); }, Qt::BlockingQueuedConnection);
    }
    ~Services()
    {
        // A blocking call to a thread that was never started would wait forever, so teardown is
        // queued only when it runs. It comes before quit(), which ends the event loop that has to
        // deliver it.
        if (thread.isRunning())
            QMetaObject::invokeMethod(
                &worker, [this] { stopOnThread(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    void startOnThread()
    {
        // Named connections of their own, apart from the sessionBus() the callers use, so that a
        // read from this process travels over the bus as one from another process would.
        QDBusConnection kestrane =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "bench-kestrane");
        QDBusConnection bare = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "bench-trivial");
        defaults = std::make_unique<Defaults>(dir.filePath(QStringLiteral("defaults.plist")));
        context = std::make_unique<ApplicationContext>(*defaults);
        ApplicationHost host;
        host.statusString = [] { return QStringLiteral("ready"); };
        host.openFiles = [](const QStringList &) {};
        scripting = std::make_unique<ScriptingService>(*context, host, kestrane);
        trivial = std::make_unique<TrivialObject>();
        // The objects are registered before the service names, so a client that sees a name owned
        // can already reach its object. The chain stops at the first failure, such as a name that
        // another process owns.
        ready = scripting->registerObjects() && kestrane.registerService(kestraneService)
            && bare.registerObject(QStringLiteral("/"), trivial.get(), QDBusConnection::ExportAllProperties)
            && bare.registerService(trivialService);
        if (!ready)
            qWarning("bench: cannot serve on the session bus: %s %s",
                qPrintable(kestrane.lastError().message()), qPrintable(bare.lastError().message()));
    }
    void stopOnThread()
    {
        // Goes in reverse order of making: the scripting service was built on the context, so it
        // is released before it, and the connections are closed once the objects served on them
        // are gone.
        scripting.reset();
        trivial.reset();
        context.reset();
        QDBusConnection::disconnectFromBus("bench-kestrane");
        QDBusConnection::disconnectFromBus("bench-trivial");
    }
};

Services &services()
{
    // Started by the first benchmark that asks and shared by the later ones, so the set-up is not
    // repeated and falls outside the timed loops.
    static Services running;
    return running;
}

void propertyRead(benchmark::State &state, const QString &service, const QString &path,
    const QString &interface, const QString &name)
{
    if (!services().ready) {
        state.SkipWithError("no session bus (run under dbus-run-session)");
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    for (auto _ : state) {
        // Blocks this thread until the reply comes. The objects live on the service thread, whose
        // event loop stays free to answer meanwhile.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError(qPrintable(reply.errorMessage()));
            return;
        }
        benchmark::DoNotOptimize(reply);
    }
}

void BM_PropertyReadTrivial(benchmark::State &state)
{
    propertyRead(state, trivialService, QStringLiteral("/"), trivialService, QStringLiteral("Status"));
}

void BM_PropertyReadKestrane(benchmark::State &state)
{
    propertyRead(state, kestraneService, QStringLiteral("/org/kestrane/Kestrane"),
        QStringLiteral("org.kestrane.Kestrane.Application"), QStringLiteral("AEAppStatus"));
}

// Times a command from spawn to exit. The arguments are taken by value because argv needs writable
// char pointers; they point into these strings, which must stay unchanged while argv is in use.
void runProcess(benchmark::State &state, std::vector<std::string> arguments)
{
    if (!services().ready) {
        state.SkipWithError("no session bus (run under dbus-run-session)");
        return;
    }
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null, so that it does not mix with the benchmark
    // report; its standard error is still shown.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        // The spawn must succeed before pid is waited for, and the status is decoded only after
        // waitpid has filled it in. A command killed by a signal counts as failed, as does a
        // non-zero exit code.
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0
            || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the command failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_GdbusTrivial(benchmark::State &state)
{
    runProcess(state,
        {"gdbus", "call", "--session", "-d", "org.kestrane.BenchTrivial", "-o", "/", "-m",
            "org.freedesktop.DBus.Properties.Get", "org.kestrane.BenchTrivial", "Status"});
}

void BM_KestranectlGet(benchmark::State &state)
{
    runProcess(state, {KESTRANECTL, "get", "AEAppStatus"});
}

// A second launch of Kestrane handing an item over to the running instance (here the service
// above), against kestranectl's property read.
void BM_SecondLaunch(benchmark::State &state)
{
    // Static, so the folder outlives a single call, as the library may call a benchmark function
    // more than once.
    static QTemporaryDir itemFolder;
    const QString item = itemFolder.filePath(QStringLiteral("Item.app"));
    QDir().mkpath(item);
    // Reaches the child through environ, so the launch needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    runProcess(state, {KESTRANE_APP, item.toStdString()});
}

} // namespace

BENCHMARK(BM_PropertyReadTrivial)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PropertyReadKestrane)->Unit(benchmark::kMicrosecond);
// The three process benchmarks run a fixed 50 times instead of letting the library choose a count.
BENCHMARK(BM_GdbusTrivial)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_KestranectlGet)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SecondLaunch)->Unit(benchmark::kMillisecond)->Iterations(50);

#include "bench_scripting.moc"
