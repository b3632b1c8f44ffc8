// The scanner and Sign Only on a synthetic application of 2,000 files (and, for Sign Only, of
// 20,000), 200 of them Mach-O executables, against a simulator root installed for the run. The
// scan is timed beside the 200 `file` runs it makes, in the same iterations; Sign Only reports its
// own time, that is the run's wall time less the time its runner spent in tools, over ten runs.
#include "JobTestDoubles.h"
#include "SimulatorRoot.h"
#include "TestJobs.h"
#include "job/Operation.h"
#include "job/SignableScanner.h"
#include "job/WindowValues.h"
#include "tasks/TavoTaskMaster.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int smallApplicationFiles = 2000;
constexpr int machOExecutables = 200;
constexpr int resourcesPerFolder = 50;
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
        , job(TestJobs::makeJob(context))
    {
        window.answerAtOnce = true;
        TestJobs::setWindow(*job, &window);
        job->values().setList(ListRole::identitiesPopupItems, {identity});
    }
    TestDefaults defaults;
    TestContext context;
    const std::unique_ptr<JobContext> job;
    FakeJobWindow window;
};

// The simulator root, made once for the whole run, and a synthetic application of each size asked
// for, made on first use.
class SigningFixture {
public:
    static SigningFixture &instance(int applicationFiles = smallApplicationFiles)
    {
        static std::map<int, std::unique_ptr<SigningFixture>> fixtures;
        std::unique_ptr<SigningFixture> &fixture = fixtures[applicationFiles];
        if (!fixture)
            fixture.reset(new SigningFixture(applicationFiles));
        return *fixture;
    }

    // Empty means the fixture is ready. Each step that fails sets it and ends the setup.
    QString error;
    QString application; // never changed: runs work on copies
    QStringList fileRunPaths; // the files the scanner asks `file` about
    QString workFolder() const { return m_dir.path(); }

private:
    explicit SigningFixture(int applicationFiles)
        : m_applicationFiles(applicationFiles)
    {
        qputenv("KESTRANE_BUILD_DIR", KESTRANE_BUILD_DIR);
        qputenv("KESTRANE_SOURCE_DIR", KESTRANE_SOURCE_DIR);
        const QString root = m_dir.filePath(QStringLiteral("root"));
        if (!installSimulator(root, &error))
            return;
        useSimulatorRoot(root);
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
        if (!runProgram(root + QStringLiteral("/sim/bin/make-sample"),
                {QStringLiteral("app"), samples, QFileInfo(appName).completeBaseName()}, &sample)) {
            error = QStringLiteral("make-sample failed");
            return;
        }
        const QString tool = sample + QStringLiteral("/Contents/Helpers/sample-tool");
        for (int i = classify(sample).machO; i < machOExecutables; ++i) {
            const QString copy = sample + QStringLiteral("/Contents/Helpers/bin/tool-%1").arg(i);
            if (!copyFile(tool, copy)) {
                error = QStringLiteral("cannot copy the sample tool");
                return;
            }
        }
        const QStringList extensions{QStringLiteral("png"), QStringLiteral("strings"), QStringLiteral("nib"),
            QStringLiteral("plist"), QStringLiteral("txt")};
        const int groups = m_applicationFiles / resourcesPerFolder;
        for (int i = int(regularFiles(sample).size()); i < m_applicationFiles; ++i) {
            const QString resource = sample
                + QStringLiteral("/Contents/Resources/group-%1/resource-%2.%3")
                      .arg(i % groups)
                      .arg(i)
                      .arg(extensions.at(i % extensions.size()));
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
        BenchJob bench;
        auto operation = bench.job->beginOperation(OperationKind::SignOnly, QString(), {});
        const SignableScanner::MachOTest isMachO = SignableScanner::fileToolThrough(*operation);
        Classified classified;
        SignableScanner scanner([&](const QString &path) {
            classified.fileRunPaths.append(path);
            const Result<bool> verdict = isMachO(path);
            classified.machO += verdict && *verdict ? 1 : 0;
            return Result<bool>(false);
        });
        scanner.signingList(app, {});
        bench.job->finishOperation(*operation, std::nullopt);
        return classified;
    }

    void checkApplication()
    {
        const Classified classified = classify(application);
        fileRunPaths = classified.fileRunPaths;
        const int files = int(regularFiles(application).size());
        if (files != m_applicationFiles || classified.machO != machOExecutables)
            error = QStringLiteral("the application has %1 files, %2 of them Mach-O")
                        .arg(files)
                        .arg(classified.machO);
    }

    const int m_applicationFiles;
    // Holds the simulator root, the sample and all working copies, and deletes them when the
    // fixture is destroyed at exit.
    QTemporaryDir m_dir;
};

SigningFixture *readyFixture(benchmark::State &state, int applicationFiles = smallApplicationFiles)
{
    SigningFixture &fixture = SigningFixture::instance(applicationFiles);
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
    BenchJob bench;
    auto operation = bench.job->beginOperation(OperationKind::SignOnly, QString(), {});
    Clock::duration scanTime{};
    Clock::duration runsTime{};
    for (auto _ : state) {
        const auto scanStart = Clock::now();
        SignableScanner scanner(SignableScanner::fileToolThrough(*operation));
        const Result<QStringList> list = scanner.signingList(fixture->application, {});
        const auto scanEnd = Clock::now();
        int machO = 0;
        for (const QString &path : fixture->fileRunPaths) {
            const Result<bool> verdict = SignableScanner::isMachOVerdict(path,
                operation->runTool(QStringLiteral("/usr/bin/file"), SignableScanner::fileArguments(path)));
            machO += verdict && *verdict ? 1 : 0;
        }
        const auto runsEnd = Clock::now();
        if (!list || list->size() < machOExecutables || machO != machOExecutables) {
            state.SkipWithError("the scan or the file runs went wrong");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(scanEnd - scanStart).count());
        scanTime += scanEnd - scanStart;
        runsTime += runsEnd - scanEnd;
    }
    bench.job->finishOperation(*operation, std::nullopt);
    const double iterations = double(state.iterations());
    state.counters["scan_ms"] = milliseconds(scanTime) / iterations;
    state.counters["file_runs_ms"] = milliseconds(runsTime) / iterations;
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

// The smallest, middle and largest of the runs' figures, in milliseconds.
void spreadCounters(benchmark::State &state, const std::string &name, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    state.counters[name + "_min"] = values.front();
    state.counters[name + "_median"] = values[values.size() / 2];
    state.counters[name + "_max"] = values.back();
}

// Sign Only of a fresh copy of the application per iteration, started as a script would and
// timed until the script is answered. The iteration time is the run's own time. Argument: the
// application's number of files.
void BM_SignOnlyOwnTime(benchmark::State &state)
{
    SigningFixture *fixture = readyFixture(state, int(state.range(0)));
    if (!fixture)
        return;
    Clock::duration ownTime{};
    Clock::duration toolTime{};
    std::vector<double> ownTimes;
    int run = 0;
    for (auto _ : state) {
        const QString parent = fixture->workFolder() + QStringLiteral("/run-%1").arg(run++);
        QDir().mkpath(parent);
        const QString item = parent + QLatin1Char('/') + appName;
        if (!runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), fixture->application, item})) {
            state.SkipWithError("cannot copy the application");
            break;
        }
        BenchJob bench;
        auto command = std::make_shared<FakeScriptCommand>();
        QEventLoop loop;
        command->onResume = [&loop] { loop.quit(); };
        bench.job->setCurrentCommand(command);
        bench.job->setSuppressDialogs(true);

        const TavoTaskMaster &runner = bench.job->taskRunner();
        const auto toolsBefore = runner.timeInRuns();
        const auto start = Clock::now();
        TestJobs::scriptedSignOnly(*bench.job, QUrl::fromLocalFile(item));
        if (command->answers == 0)
            loop.exec();
        const auto wall = Clock::now() - start;
        const auto tools = runner.timeInRuns() - toolsBefore;

        while (bench.job->isBusy() || bench.job->runningBackgroundTasks() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (command->errorNumber) {
            state.SkipWithError(
                qPrintable(command->errorString.value_or(QStringLiteral("Sign Only failed"))));
            break;
        }
        const auto own = wall - std::chrono::duration_cast<Clock::duration>(tools);
        state.SetIterationTime(std::chrono::duration<double>(own).count());
        ownTime += own;
        ownTimes.push_back(milliseconds(own));
        toolTime += std::chrono::duration_cast<Clock::duration>(tools);
        QDir(parent).removeRecursively();
    }
    const double iterations = double(state.iterations());
    state.counters["own_ms"] = milliseconds(ownTime) / iterations;
    state.counters["tools_ms"] = milliseconds(toolTime) / iterations;
    spreadCounters(state, "own_ms", ownTimes);
}

} // namespace

BENCHMARK(BM_ScanBesideItsFileRuns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScanOwnWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignOnlyOwnTime)
    ->Arg(smallApplicationFiles)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
