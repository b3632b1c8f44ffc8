// Whole submissions against an installed simulator root: the application's own cost of one
// (the process's CPU time; the tools run as children and the polling waits cost none), and twenty
// jobs submitting at once against one and against the machine's floor for them, side by side in
// one run. The jobs' clock ends every polling wait after a tenth of a second, so the figures are
// not dominated by waiting.
#include "JobTestDoubles.h"
#include "ManualClock.h"
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "TestJobs.h"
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
#include <QTimer>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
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
        // The jobs' submission ledger is the run's own, not the user's: one that grew over earlier
        // runs would slow every upload's record.
        qputenv("XDG_DATA_HOME", QFile::encodeName(rootDir.filePath(QStringLiteral("data"))));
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
    std::vector<std::unique_ptr<JobContext>> jobs;
    std::vector<std::shared_ptr<FakeScriptCommand>> commands;
    for (const QString &item : items) {
        auto job = TestJobs::makeJob(*bench().context);
        job->windowDidLoad();
        job->values().setText(TextRole::appleIDField, QStringLiteral("jane@example.com"));
        job->values().setText(TextRole::appPassField, QStringLiteral("notary-password"));
        TestJobs::setClock(*job, bench().clock);
        auto command = std::make_shared<FakeScriptCommand>();
        job->setCurrentCommand(command);
        job->setSuppressDialogs(true);
        TestJobs::scriptedSubmit(*job, QUrl::fromLocalFile(item));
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
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (commands[i]->errorNumber)
            qWarning("job %d: error %d: %s", int(i), *commands[i]->errorNumber,
                qPrintable(commands[i]->errorString.value_or(QString())));
    }
    for (const QString &item : items) {
        const QFileInfo info(item);
        notarized = notarized
            && QFileInfo::exists(info.path()
                + QStringLiteral("/%1 - Notarized/%2").arg(info.completeBaseName(), info.fileName()));
    }
    return notarized;
}

// Fresh items in separate folders, made outside the timed part. Each has a name of its own, so
// their code differs: the service keeps one ticket per code hash, the last one issued, and the
// stapler's check of a ticket stapled just before another job's identical item was notarized
// would fail.
QStringList makeItems(QTemporaryDir &work, int count)
{
    QStringList items;
    for (int i = 0; i < count; ++i) {
        const QString folder = work.filePath(QString::number(i));
        QDir().mkpath(folder);
        items.append(bench().makeApp(folder, QStringLiteral("Bench%1").arg(i)));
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

// The longest the main thread went without serving a 10 ms timer while it lived.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestMs = std::max(m_longestMs, double(m_sinceLast.nsecsElapsed()) / 1e6);
            m_sinceLast.restart();
        });
        m_sinceLast.start();
        m_timer.start(probeIntervalMs);
    }
    double longestGapMs() const { return m_longestMs; }

private:
    static constexpr int probeIntervalMs = 10;
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    double m_longestMs = 0;
};

// The smallest, middle and largest of the iterations' figures.
void spreadCounters(benchmark::State &state, const std::string &name, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    state.counters[name + "_min"] = values.front();
    state.counters[name + "_median"] = values[values.size() / 2];
    state.counters[name + "_max"] = values.back();
}

// One submission and twenty at once, in the same run, so the ratio compares like with like. The
// floor is what the machine allows the twenty: the one's wall time, plus the CPU time the twenty's
// tools need spread over every core.
void BM_TwentyAtOnceAgainstOne(benchmark::State &state)
{
    const double cores = double(std::max(1U, std::thread::hardware_concurrency()));
    std::vector<double> overFloor;
    std::vector<double> ratios;
    std::vector<double> mainThreadCpu;
    std::vector<double> longestStalls;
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
        bool allNotarized = false;
        double longestStall = 0;
        {
            const StallProbe probe;
            allNotarized = submitAll(twenty);
            longestStall = probe.longestGapMs();
        }
        const double twentySeconds = double(timer.nsecsElapsed()) / 1e9;
        // The main thread's share: were it near the wall time, the main thread would serialise them.
        const double mainCpuMs = (mainThreadCpuSeconds() - mainBefore) * 1000;
        // The tools' CPU time of the twenty (children reaped meanwhile), against the cores there are.
        const double toolsCpu = cpuSeconds(RUSAGE_CHILDREN) - toolsBefore;
        if (!oneNotarized || !allNotarized) {
            state.SkipWithError("a submission did not end notarized");
            break;
        }
        const double floor = oneSeconds + toolsCpu / cores;
        state.counters["one_s"] = oneSeconds;
        state.counters["twenty_s"] = twentySeconds;
        state.counters["twenty_tools_cpu_s"] = toolsCpu;
        state.counters["floor_s"] = floor;
        ratios.push_back(twentySeconds / oneSeconds);
        overFloor.push_back(twentySeconds / floor);
        mainThreadCpu.push_back(mainCpuMs);
        longestStalls.push_back(longestStall);
    }
    state.counters["cores"] = cores;
    spreadCounters(state, "ratio", ratios);
    spreadCounters(state, "over_floor", overFloor);
    spreadCounters(state, "twenty_main_thread_cpu_ms", mainThreadCpu);
    spreadCounters(state, "main_thread_longest_stall_ms", longestStalls);
}

BENCHMARK(BM_OneSubmissionOwnCost)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TwentyAtOnceAgainstOne)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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
