// A tool pouring out lines into a shown log: how long the main thread is held at most (a 10 ms
// probe timer's longest gap), how soon every line is shown, and what it costs in memory.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench/kestrane_log_benchmarks
//   (or under Xvfb with QT_QPA_PLATFORM=xcb)

#include "job/JobLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <thread>

namespace {

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// What a failing tool's standard error looks like in the log: one line per call, in red.
QString toolLine(int index)
{
    return QStringLiteral("codesign: warning: resource fork, Finder information, or similar detritus "
                          "not allowed (line %1)")
        .arg(index);
}

void BM_LogFlood(benchmark::State &state)
{
    const int lineCount = int(state.range(0));
    double worstStall = 0;
    double worstShown = 0;
    double firstGrowth = -1;
    for (auto _ : state) {
        const double residentBefore = residentMegabytes();
        auto log = std::make_unique<JobLog>([] { return 12; });
        // As the job window shows it.
        auto view = std::make_unique<QPlainTextEdit>();
        view->setReadOnly(true);
        log->document()->setDocumentLayout(new QPlainTextDocumentLayout(log->document()));
        view->setDocument(log->document());
        view->resize(700, 400);
        view->show();
        QObject::connect(log.get(), &JobLog::appended, view.get(), [&view] {
            QScrollBar *bar = view->verticalScrollBar();
            bar->setValue(bar->maximum());
        });
        QApplication::processEvents();

        QElapsedTimer sinceProbe;
        double longestGap = 0;
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, double(sinceProbe.nsecsElapsed()) / 1e6);
            sinceProbe.restart();
        });

        QElapsedTimer clock;
        clock.start();
        sinceProbe.start();
        probe.start();
        std::thread writer([&log, lineCount] {
            for (int index = 0; index < lineCount; ++index)
                log->log(toolLine(index), JobLog::Style::Error);
        });
        // Every line is a block, and the document ends with an empty one.
        while (log->document()->blockCount() <= lineCount)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        const double shownMs = double(clock.nsecsElapsed()) / 1e6;
        probe.stop();
        writer.join();
        state.SetIterationTime(shownMs / 1000.0);

        worstStall = std::max(worstStall, longestGap);
        worstShown = std::max(worstShown, shownMs);
        // Later iterations reuse what the allocator kept of the earlier ones: the first one, from a
        // fresh start, is the figure.
        if (firstGrowth < 0)
            firstGrowth = residentMegabytes() - residentBefore;
        view.reset();
        log.reset();
        QApplication::processEvents();
    }
    state.counters["longest_stall_ms"] = worstStall;
    state.counters["all_shown_ms"] = worstShown;
    state.counters["resident_growth_MB"] = firstGrowth;
}
BENCHMARK(BM_LogFlood)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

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
