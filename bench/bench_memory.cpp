// What a job costs in memory: a job window (its controller, its window from the form, its frame,
// shown and laid out) and a headless document (a job without a window, as `kestrane --headless`
// makes them for scripts). Each iteration opens a number of them after a warm-up one, so that
// what is made once (the form's resources, fonts, the style) is not counted, and reports the
// allocator's growth per job (what the jobs hold) and the process's resident growth per job; the
// latter means something only for the first repetition of a benchmark run alone, as memory freed
// by earlier ones is used again. Run with a display or QT_QPA_PLATFORM=offscreen.
#include "JobTestDoubles.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <memory>

namespace {

constexpr int windowsPerIteration = 40;
constexpr int documentsPerIteration = 1000;

// VmRSS of this process, in bytes.
double residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression line(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() * 1024 : 0;
}

// Bytes the allocator has handed out and not had back.
double allocatedBytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Opens count jobs (one first, not counted) and reports their resident and allocated growth per
// job in KB; closes them outside the measurement.
void measureJobs(benchmark::State &state, bool headless, int count)
{
    TestDefaults defaults;
    JobWindows windows(defaults.store);
    windows.context().createTaskMasters();
    windows.setHeadless(headless);
    windows.setQuitsWithLastWindow(false);
    const auto open = [&] {
        MainWinController *job = windows.newDocument(JobWindows::separateWindowTag);
        if (!job)
            return false;
        return headless || QTest::qWaitForWindowExposed(windows.windowOf(job));
    };
    double residentPerJob = 0;
    double allocatedPerJob = 0;
    for (auto _ : state) {
        if (!open()) {
            state.SkipWithError("no job was made");
            return;
        }
        settle();
        const double residentBefore = residentBytes();
        const double allocatedBefore = allocatedBytes();
        for (int i = 0; i < count; ++i)
            open();
        settle();
        residentPerJob = (residentBytes() - residentBefore) / count;
        allocatedPerJob = (allocatedBytes() - allocatedBefore) / count;
        state.PauseTiming();
        for (MainWinController *job : windows.allControllers())
            windows.closeDocument(job);
        settle();
        state.ResumeTiming();
    }
    state.counters["resident_KB_per_job"] = residentPerJob / 1024;
    state.counters["allocated_KB_per_job"] = allocatedPerJob / 1024;
}

void BM_MemoryPerWindow(benchmark::State &state)
{
    measureJobs(state, false, windowsPerIteration);
}

void BM_MemoryPerHeadlessDocument(benchmark::State &state)
{
    measureJobs(state, true, documentsPerIteration);
}

} // namespace

BENCHMARK(BM_MemoryPerWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_MemoryPerHeadlessDocument)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
