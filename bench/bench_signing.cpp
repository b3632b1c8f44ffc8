// The scanner and Sign Only on a synthetic application of 2,000 files, 200 of them Mach-O
// executables, against a simulator root installed for the run. The scan is timed beside the 200
// `file` runs it makes, in the same iterations; Sign Only reports its own time, that is the run's
// wall time less the time its runner spent in tools.
#include "JobTestDoubles.h"
#include "SimulatorRoot.h"
#include "job/MainWinController.h"
#include "job/Operation.h"
#include "job/SignableScanner.h"
#include "job/WindowValues.h"
#include "platform/FileTree.h"
#include "tasks/TavoTaskMaster.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

// Both totals are exact: makeApplication() fills the sample up to them and checkApplication()
// refuses any other count. The executables are among the 2,000 files, not added to them.
constexpr int applicationFiles = 2000;
constexpr int machOExecutables = 200;
constexpr int processTimeoutMs = 60000;
const QString identity = QStringLiteral("Jane Doe (AB12CD34EF)");
const QString appName = QStringLiteral("Synthetic.app");

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// False if the program does not start, runs past the time limit or exits with a non-zero code. The
// output is trimmed because a printed path ends with a newline.
bool runProgram(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(processTimeoutMs) || process.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return true;
}

// QFile::copy takes the permissions along, so a copied tool stays executable. It does not
// overwrite: an existing target makes it fail.
bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    return QFile::copy(from, to);
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Walks the tree recursively, hidden files included. Symbolic links are skipped, so a linked
// folder is not entered and its files are not counted twice.
QStringList regularFiles(const QString &folder)
{
    QStringList files;
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : infos) {
        if (info.isSymLink())
            continue;
        if (info.isDir())
            files += regularFiles(info.filePath());
        else
            files.append(info.filePath());
    }
    return files;
}

// A job against the simulator root with a window that answers every sheet at once.
struct BenchJob {
    BenchJob()
        : context(defaults.store)
        , job(context)
    {
        window.answerAtOnce = true;
        job.setWindow(&window);
        job.values().setList(ListRole::identitiesPopupItems, {identity});
    }
    // The order is needed: the context is built from the defaults and the job from the context,
    // and members are initialised in the order of their declaration.
    TestDefaults defaults;
    TestContext context;
    MainWinController job;
    FakeJobWindow window;
};

// The simulator root and the synthetic application, made once for the whole run.
class SigningFixture {
public:
    // Made on the first call, by whichever benchmark runs first. A failure is kept in error
    // instead of ending the program, so each benchmark that needs the fixture can report it.
    static SigningFixture &instance()
    {
        static SigningFixture fixture;
        return fixture;
    }

    // Empty means the fixture is ready. Each step that fails sets it and ends the setup.
    QString error;
    QString application; // never changed: runs work on copies
    QStringList fileRunPaths; // the files the scanner asks `file` about
    QString workFolder() const { return m_dir.path(); }

private:
    // The environment is set before the simulator is installed, and the root is in use before
    // makeApplication() classifies files through it.
    SigningFixture()
    {
        qputenv("KESTRANE_BUILD_DIR", KESTRANE_BUILD_DIR);
        qputenv("KESTRANE_SOURCE_DIR", KESTRANE_SOURCE_DIR);
        const QString root = m_dir.filePath(QStringLiteral("root"));
        if (!installSimulator(root, &error))
            return;
        useSimulatorRoot(root);
        // Keeps data written under this variable inside the temporary folder and away from the
        // user's own. It is set before the reset below, which inherits it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        if (!runProgram(root + QStringLiteral("/sim/kestrane-sim"), {QStringLiteral("reset")})) {
            error = QStringLiteral("kestrane-sim reset failed");
            return;
        }
        makeApplication(root);
    }

    // The sample application, grown with copies of its tool and with resources to the sizes wanted.
    void makeApplication(const QString &root)
    {
        const QString samples = m_dir.filePath(QStringLiteral("template"));
        QDir().mkpath(samples);
        QString sample;
        // The program prints the path of the bundle it made, which becomes sample. The name passed
        // is "Synthetic", without the extension.
        if (!runProgram(root + QStringLiteral("/sim/bin/make-sample"),
                {QStringLiteral("app"), samples, QFileInfo(appName).completeBaseName()}, &sample)) {
            error = QStringLiteral("make-sample failed");
            return;
        }
        const QString tool = sample + QStringLiteral("/Contents/Helpers/sample-tool");
        // Counting starts at the number of Mach-O files already in the sample. With 3 there, i
        // runs from 3 to 199 and adds 197 copies, which makes 200. The classification runs once,
        // when the loop starts.
        for (int i = classify(sample).machO; i < machOExecutables; ++i) {
            const QString copy = sample + QStringLiteral("/Contents/Helpers/bin/tool-%1").arg(i);
            if (!copyFile(tool, copy)) {
                error = QStringLiteral("cannot copy the sample tool");
                return;
            }
        }
        const QStringList extensions{QStringLiteral("png"), QStringLiteral("strings"), QStringLiteral("nib"),
            QStringLiteral("plist"), QStringLiteral("txt")};
        // Has to follow the tools, as it counts them too. If 260 files exist by now, 1,740
        // resources bring the total to 2,000.
        for (int i = int(regularFiles(sample).size()); i < applicationFiles; ++i) {
            // Spreads the resources over 40 folders. For i = 261 the path is
            // group-21/resource-261.strings. As 5 divides 40, all files in one group share an
            // extension.
            const QString resource = sample
                + QStringLiteral("/Contents/Resources/group-%1/resource-%2.%3")
                      .arg(i % 40)
                      .arg(i)
                      .arg(extensions.at(i % extensions.size()));
            // Sizes run from 512 to 1,535 bytes, each file filled with one letter: i = 1000 gives
            // 1,512 times "m". Such text is never taken for Mach-O, so the number of executables
            // stays as it is.
            if (!writeFile(resource, QByteArray(512 + i % 1024, char('a' + i % 26)))) {
                error = QStringLiteral("cannot write a resource");
                return;
            }
        }
        application = sample;
        checkApplication();
    }

    struct Classified {
        QStringList fileRunPaths;
        int machO = 0;
    };

    // The files the scanner asks `file` about, and how many of them the simulator's says are Mach-O.
    static Classified classify(const QString &app)
    {
        // A job is needed only because the scanner's test runs the `file` tool through an
        // operation.
        BenchJob bench;
        auto operation = bench.job.beginOperation(OperationKind::SignOnly, QString(), {});
        const SignableScanner::MachOTest isMachO = SignableScanner::fileToolThrough(*operation);
        Classified classified;
        // Stands between the scanner and the real test: it notes each path asked about and counts
        // the positive verdicts, but tells the scanner no every time. A test that fails counts as
        // not Mach-O.
        SignableScanner scanner([&](const QString &path) {
            classified.fileRunPaths.append(path);
            const Result<bool> verdict = isMachO(path);
            classified.machO += verdict && *verdict ? 1 : 0;
            return Result<bool>(false);
        });
        // The list is thrown away; the scan is run for the questions it asks.
        scanner.signingList(app, {});
        bench.job.finishOperation(*operation, std::nullopt);
        return classified;
    }

    // Classifies the finished bundle again, since the earlier pass saw it before it was filled up.
    // A wrong count becomes the fixture's error, so no benchmark times an application of another
    // size.
    void checkApplication()
    {
        const Classified classified = classify(application);
        fileRunPaths = classified.fileRunPaths;
        const int files = int(regularFiles(application).size());
        if (files != applicationFiles || classified.machO != machOExecutables)
            error = QStringLiteral("the application has %1 files, %2 of them Mach-O")
                        .arg(files)
                        .arg(classified.machO);
    }

    // Holds the simulator root, the sample and all working copies, and deletes them when the
    // fixture is destroyed at exit.
    QTemporaryDir m_dir;
};

// Returns null after marking the benchmark as skipped; the caller then has to return without
// entering its loop.
SigningFixture *readyFixture(benchmark::State &state)
{
    SigningFixture &fixture = SigningFixture::instance();
    if (!fixture.error.isEmpty()) {
        state.SkipWithError(qPrintable(fixture.error));
        return nullptr;
    }
    return &fixture;
}

// Each iteration scans the application and then makes its `file` runs alone; the iteration time
// is the scan's, the counters give the runs' time and the ratio of the two.
void BM_ScanBesideItsFileRuns(benchmark::State &state)
{
    SigningFixture *fixture = readyFixture(state);
    if (!fixture)
        return;
    // One job and one operation serve all iterations, so their setup is not part of the scan's
    // time.
    BenchJob bench;
    auto operation = bench.job.beginOperation(OperationKind::SignOnly, QString(), {});
    Clock::duration scanTime{};
    Clock::duration runsTime{};
    for (auto _ : state) {
        const auto scanStart = Clock::now();
        // A new scanner for each iteration, so nothing it may hold carries over from the scan
        // before.
        SignableScanner scanner(SignableScanner::fileToolThrough(*operation));
        const Result<QStringList> list = scanner.signingList(fixture->application, {});
        const auto scanEnd = Clock::now();
        int machO = 0;
        // Runs the same command on the same paths, one after another, and reads the output with
        // the scanner's own verdict function. What the scan takes beyond this is the scanner's
        // share.
        for (const QString &path : fixture->fileRunPaths) {
            const Result<bool> verdict = SignableScanner::isMachOVerdict(path,
                operation->runTool(QStringLiteral("/usr/bin/file"), SignableScanner::fileArguments(path)));
            machO += verdict && *verdict ? 1 : 0;
        }
        const auto runsEnd = Clock::now();
        // The list may be longer than the number of executables, so it is checked for at least
        // 200, while the separate runs must find exactly 200. A fast but wrong scan is thus not
        // reported as a good time.
        if (!list || list->size() < machOExecutables || machO != machOExecutables) {
            state.SkipWithError("the scan or the file runs went wrong");
            break;
        }
        // Only the scan counts as the iteration's time; the runs beside it show up in the counters
        // alone.
        state.SetIterationTime(std::chrono::duration<double>(scanEnd - scanStart).count());
        scanTime += scanEnd - scanStart;
        runsTime += runsEnd - scanEnd;
    }
    bench.job.finishOperation(*operation, std::nullopt);
    const double iterations = double(state.iterations());
    state.counters["scan_ms"] = milliseconds(scanTime) / iterations;
    state.counters["file_runs_ms"] = milliseconds(runsTime) / iterations;
    // A ratio of the totals: 1,000 ms of scanning against 800 ms of runs gives 1.25, so the scan
    // took a quarter longer than its tool runs.
    state.counters["ratio"] = milliseconds(scanTime) / milliseconds(runsTime);
    state.counters["file_runs"] = double(fixture->fileRunPaths.size());
}

// The scanner's own work: the same walk with the verdicts known, so no tool runs.
void BM_ScanOwnWork(benchmark::State &state)
{
    SigningFixture *fixture = readyFixture(state);
    if (!fixture)
        return;
    // Holds each path the scanner asked about when the fixture was checked, so a verdict costs one
    // lookup. Any other path is answered with no.
    const QSet<QString> machO(fixture->fileRunPaths.cbegin(), fixture->fileRunPaths.cend());
    for (auto _ : state) {
        SignableScanner scanner([&machO](const QString &path) { return Result<bool>(machO.contains(path)); });
        benchmark::DoNotOptimize(scanner.signingList(fixture->application, {}));
    }
}

// The working copy beside its floor, `cp -a` of the same tree.
void copyApplication(benchmark::State &state, bool withCp)
{
    SigningFixture *fixture = readyFixture(state);
    if (!fixture)
        return;
    // Both ways of copying write to the same place, so they are compared on the same file system.
    const QString copy = fixture->workFolder() + QStringLiteral("/copy.app");
    for (auto _ : state) {
        // copyTree's result is negated: it converts to true when the copy failed.
        const bool copied = withCp
            ? runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), fixture->application, copy})
            : !FileTree::copyTree(fixture->application, copy);
        state.PauseTiming();
        // Removed after each copy, outside the timing and even if the copy failed. If the folder
        // were left, the next `cp -a` would put its copy inside it.
        FileTree::removeTree(copy);
        state.ResumeTiming();
        if (!copied) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
}

void BM_CopyTree(benchmark::State &state)
{
    copyApplication(state, false);
}

void BM_CopyWithCp(benchmark::State &state)
{
    copyApplication(state, true);
}

// Sign Only of a fresh copy of the application per iteration, started as a script would and
// timed until the script is answered. The iteration time is the run's own time.
void BM_SignOnlyOwnTime(benchmark::State &state)
{
    SigningFixture *fixture = readyFixture(state);
    if (!fixture)
        return;
    Clock::duration ownTime{};
    Clock::duration toolTime{};
    int run = 0;
    for (auto _ : state) {
        // The number gives each iteration a folder of its own, while the bundle keeps its name.
        const QString parent = fixture->workFolder() + QStringLiteral("/run-%1").arg(run++);
        QDir().mkpath(parent);
        const QString item = parent + QLatin1Char('/') + appName;
        // Signing changes the bundle, so each run gets an unsigned copy and the fixture's
        // application stays as it was. The copy is made before the clock starts.
        if (!runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), fixture->application, item})) {
            state.SkipWithError("cannot copy the application");
            break;
        }
        BenchJob bench;
        auto command = std::make_shared<FakeScriptCommand>();
        QEventLoop loop;
        // The answer to the script ends the wait in loop.exec() below.
        command->onResume = [&loop] { loop.quit(); };
        // Set before the run starts, because this command is the one that the job answers.
        bench.job.setCurrentCommand(command);
        bench.job.setSuppressDialogs(true);

        const TavoTaskMaster &runner = bench.job.taskRunner();
        // The runner's time adds up over its runs, so the value from before is subtracted
        // afterwards.
        const auto toolsBefore = runner.timeInRuns();
        const auto start = Clock::now();
        bench.job.scriptedSignOnly(QUrl::fromLocalFile(item));
        // The run may have been answered within the call above. A quit() before exec() has no
        // effect, so entering the loop then would wait forever.
        if (command->answers == 0)
            loop.exec();
        // The clock stops at the answer; what the job still does afterwards is not counted.
        const auto wall = Clock::now() - start;
        const auto tools = runner.timeInRuns() - toolsBefore;

        // Lets the job finish before it is destroyed at the end of the iteration and before its
        // files are removed, so that nothing runs on into the next measurement.
        while (bench.job.isBusy() || bench.job.runningBackgroundTasks() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (command->errorNumber) {
            state.SkipWithError(
                qPrintable(command->errorString.value_or(QStringLiteral("Sign Only failed"))));
            break;
        }
        // For instance, 900 ms of wall time with 650 ms spent in tools leaves 250 ms as the run's
        // own.
        const auto own = wall - std::chrono::duration_cast<Clock::duration>(tools);
        state.SetIterationTime(std::chrono::duration<double>(own).count());
        ownTime += own;
        toolTime += std::chrono::duration_cast<Clock::duration>(tools);
        // Keeps the copies from piling up. After a failure the folder stays until the fixture's
        // temporary folder is deleted.
        QDir(parent).removeRecursively();
    }
    const double iterations = double(state.iterations());
    state.counters["own_ms"] = milliseconds(ownTime) / iterations;
    state.counters["tools_ms"] = milliseconds(toolTime) / iterations;
}

} // namespace

// Each iteration starts hundreds of processes, so the count is fixed and small. UseManualTime
// makes the library report the time given to SetIterationTime.
BENCHMARK(BM_ScanBesideItsFileRuns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// No tool runs here, so the library is left to choose the number of iterations.
BENCHMARK(BM_ScanOwnWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyTree)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SignOnlyOwnTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
