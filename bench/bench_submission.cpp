// Whole submissions against an installed simulator root: the application's own cost of one
// (the process's CPU time; the tools run as children and the polling waits cost none), and twenty
// jobs submitting at once against one, side by side in one run. The jobs' clock ends every
// polling wait after a tenth of a second, so the figures are not dominated by waiting.
#include "JobTestDoubles.h"
#include "ManualClock.h"
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "job/MainWinController.h"
#include "job/WindowValues.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int RunTimeoutMs = 600000;
const QString identity = QStringLiteral("Jane Doe (AB12CD34EF)");

double mainThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The simulator root and service shared by every benchmark of the run.
struct Bench {
    QTemporaryDir rootDir;
    QString root;
    std::unique_ptr<SimulatorService> service;
    TestDefaults defaults;
    std::unique_ptr<TestContext> context;
    ManualClock clock; // every job's

    bool setUp()
    {
        root = rootDir.filePath(QStringLiteral("root"));
        QString error;
        if (!installSimulator(root, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        useSimulatorRoot(root);
        service = std::make_unique<SimulatorService>(root);
        if (!service->start() || !service->loadScenario(R"({"judgingDelaySeconds": 0.2})"))
            return false;
        context = std::make_unique<TestContext>(defaults.store);
        context->createTaskMasters();
        context->setAltoolPath(QStringLiteral("/usr/bin/xcrun"));
        context->setAltoolVersionNumber(4);
        context->setIdentities({identity});
        clock.endsAfter = std::chrono::milliseconds(100);
        return true;
    }

    QString makeApp(const QString &folder, const QString &name) const
    {
        QProcess process;
        process.start(root + QStringLiteral("/sim/bin/make-sample"), {QStringLiteral("app"), folder, name});
        process.waitForFinished();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
};

Bench &bench()
{
    static Bench instance;
    return instance;
}

// Submits every item at once, each in a job of its own; true when all ended notarized.
bool submitAll(const QStringList &items)
{
    std::vector<std::unique_ptr<MainWinController>> jobs;
    std::vector<std::shared_ptr<FakeScriptCommand>> commands;
    for (const QString &item : items) {
        auto job = std::make_unique<MainWinController>(*bench().context);
        job->windowDidLoad();
        job->values().setText(TextRole::appleIDField, QStringLiteral("jane@example.com"));
        job->values().setText(TextRole::appPassField, QStringLiteral("notary-password"));
        job->setClock(bench().clock);
        auto command = std::make_shared<FakeScriptCommand>();
        job->setCurrentCommand(command);
        job->setSuppressDialogs(true);
        job->scriptedSubmit(QUrl::fromLocalFile(item));
        jobs.push_back(std::move(job));
        commands.push_back(command);
    }
    const bool ended = QTest::qWaitFor(
        [&] {
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                if (commands[i]->answers == 0 || jobs[i]->runningBackgroundTasks() > 0)
                    return false;
            }
            return true;
        },
        RunTimeoutMs);
    bool notarized = ended;
    for (const QString &item : items) {
        const QFileInfo info(item);
        notarized = notarized
            && QFileInfo::exists(info.path()
                + QStringLiteral("/%1 - Notarized/%2").arg(info.completeBaseName(), info.fileName()));
    }
    return notarized;
}

// Fresh items in separate folders, made outside the timed part.
QStringList makeItems(QTemporaryDir &work, int count)
{
    QStringList items;
    for (int i = 0; i < count; ++i) {
        const QString folder = work.filePath(QString::number(i));
        QDir().mkpath(folder);
        items.append(bench().makeApp(folder, QStringLiteral("Bench")));
    }
    return items;
}

void BM_OneSubmissionOwnCost(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work;
        const QStringList items = makeItems(work, 1);
        state.ResumeTiming();
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        if (!submitAll(items))
            state.SkipWithError("the submission did not end notarized");
        state.counters["own_cpu_ms"] += (cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000;
    }
    state.counters["own_cpu_ms"] /= double(state.iterations());
}

// One submission and twenty at once, in the same run, so the ratio compares like with like.
void BM_TwentyAtOnceAgainstOne(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work;
        const QStringList one = makeItems(work, 1);
        QTemporaryDir workMany;
        const QStringList twenty = makeItems(workMany, 20);
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        const bool oneNotarized = submitAll(one);
        const double oneSeconds = double(timer.nsecsElapsed()) / 1e9;
        const double toolsBefore = cpuSeconds(RUSAGE_CHILDREN);
        timer.restart();
        const double mainBefore = mainThreadCpuSeconds();
        const bool allNotarized = submitAll(twenty);
        const double twentySeconds = double(timer.nsecsElapsed()) / 1e9;
        // The main thread's share: were it near the wall time, the main thread would serialise them.
        state.counters["twenty_main_thread_cpu_ms"] = (mainThreadCpuSeconds() - mainBefore) * 1000;
        // The tools' (and the service's) CPU time of the twenty, for comparing with the cores there are.
        state.counters["twenty_tools_cpu_s"] = cpuSeconds(RUSAGE_CHILDREN) - toolsBefore;
        if (!oneNotarized || !allNotarized)
            state.SkipWithError("a submission did not end notarized");
        state.counters["one_s"] = oneSeconds;
        state.counters["twenty_s"] = twentySeconds;
        state.counters["ratio"] = twentySeconds / oneSeconds;
    }
}

BENCHMARK(BM_OneSubmissionOwnCost)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TwentyAtOnceAgainstOne)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KESTRANE_BUILD_DIR"))
        qputenv("KESTRANE_BUILD_DIR", KESTRANE_BUILD_DIR);
    if (qEnvironmentVariableIsEmpty("KESTRANE_SOURCE_DIR"))
        qputenv("KESTRANE_SOURCE_DIR", KESTRANE_SOURCE_DIR);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!bench().setUp())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
