// The tool runner against its floor (a bare posix_spawn + waitpid) and against QProcess, on an
// empty run and on a child that writes a mebibyte to each stream. `bench/ratios runner` prints
// the ratios.
#include "megabyte_pattern.h"
#include "tasks/TavoTaskMaster.h"

#include <QProcess>

#include <benchmark/benchmark.h>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves the declaration of environ to the program; it is passed on so the child gets the
// parent's environment.
extern char **environ;

namespace {
const QString truePath = QStringLiteral("/bin/true");
const QString writerPath = QStringLiteral(KESTRANE_MEGABYTE_WRITER);
const QString owner = QStringLiteral("bench");

// The sizes are compared first, so memcmp cannot read past the shorter of the two buffers.
bool matches(const QByteArray &bytes, const std::string &expected)
{
    return static_cast<size_t>(bytes.size()) == expected.size()
        && std::memcmp(bytes.constData(), expected.data(), expected.size()) == 0;
}

void BM_SpawnFloor(benchmark::State &state)
{
    // posix_spawn takes an array of non-const pointers ended by a null, hence the cast; it does
    // not write to the string.
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        // Waiting reaps the child, so no zombies pile up over the iterations and each one covers
        // the child's whole life.
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}

void BM_RunToolTrue(benchmark::State &state)
{
    // One runner serves the whole loop, so its construction is not in the figures; the QProcess
    // counterpart needs a new object for each run.
    TavoTaskMaster runner;
    for (auto _ : state) {
        const TavoTaskResponse response = runner.runTool(truePath, {}, owner);
        if (response.status != 0) {
            // Skipping does not leave a range-based loop by itself, so the break has to follow.
            state.SkipWithError("run failed");
            break;
        }
    }
}

void BM_QProcessTrue(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess process;
        process.start(truePath, {});
        // Minus one waits without a limit, where the default would give up after 30 seconds.
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("QProcess run failed");
            break;
        }
    }
}

void BM_RunToolMegabytes(benchmark::State &state)
{
    const std::string output = megabytePattern(MegabyteStream::Output);
    const std::string error = megabytePattern(MegabyteStream::Error);
    TavoTaskMaster runner;
    for (auto _ : state) {
        const TavoTaskResponse response = runner.runTool(writerPath, {}, owner);
        // The check of the bytes is inside the timed loop here and in the QProcess benchmark, so
        // it weighs on both alike.
        if (response.status != 0 || !matches(response.outputData, output)
            || !matches(response.errorData, error)) {
            state.SkipWithError("megabytes not collected intact");
            break;
        }
    }
    // Both streams count: 2 * 1048576 = 2097152 bytes an iteration.
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(megabyteSize));
}

void BM_QProcessMegabytes(benchmark::State &state)
{
    const std::string output = megabytePattern(MegabyteStream::Output);
    const std::string error = megabytePattern(MegabyteStream::Error);
    for (auto _ : state) {
        QProcess process;
        process.start(writerPath, {});
        const bool finished = process.waitForFinished(-1);
        if (!finished || process.exitCode() != 0 || !matches(process.readAllStandardOutput(), output)
            || !matches(process.readAllStandardError(), error)) {
            state.SkipWithError("QProcess: megabytes not collected intact");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(megabyteSize));
}
} // namespace

// The work is done in child processes, which this process's CPU time would miss, so wall time is
// the measure throughout.
BENCHMARK(BM_SpawnFloor)->UseRealTime();
BENCHMARK(BM_RunToolTrue)->UseRealTime();
BENCHMARK(BM_QProcessTrue)->UseRealTime();
BENCHMARK(BM_RunToolMegabytes)->UseRealTime();
BENCHMARK(BM_QProcessMegabytes)->UseRealTime();
