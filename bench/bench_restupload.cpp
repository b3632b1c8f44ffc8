// The Notary REST client against an installed simulator root: the client's own cost of a
// submission's requests (the process's CPU time: token, signature, HTTP; the service runs apart),
// and the upload of a 1 GiB file to the simulated S3 by the client and by
// `curl --aws-sigv4 -T`, side by side in one run, with the client's resident memory growth.
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "notary/NotaryApi.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr qint64 mebibyte = 1024 * 1024;
// A whole number of mebibytes, because makeUploadFile() writes in blocks of that size: 1024 of
// them.
constexpr qint64 uploadSize = 1024 * mebibyte;

// User plus system time of all threads of this process. RUSAGE_SELF leaves out child processes, so
// work done by a separate service process does not count.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// VmRSS of this process, in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Compiled once and kept for later calls. A line with 20480 kB gives 20971520 bytes; if
    // nothing matches, the captured text is empty and the result is 0.
    static const QRegularExpression line(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong() * 1024;
}

struct Bench {
    // Declared first and so destroyed last: the service object is gone before the folder holding
    // its root is deleted.
    QTemporaryDir dir;
    QString root;
    std::unique_ptr<SimulatorService> service;
    NotaryApi::Endpoints endpoints;
    NotaryToken::Signer signer;
    QString file;
    QByteArray sha256;

    // Each step needs the one before: the service runs from the installed root, the endpoints need
    // the port of the started service, and the key is read from that root. Any failure returns
    // false, which bench() turns into a fatal error.
    bool setUp()
    {
        root = dir.filePath(QStringLiteral("root"));
        QString error;
        if (!installSimulator(root, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        service = std::make_unique<SimulatorService>(root);
        if (!service->start() || !service->loadScenario(R"({"judgingDelaySeconds": 3600})"))
            return false;
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(service->port());
        endpoints.api = QUrl(base + QStringLiteral("/notary/v2/"));
        endpoints.upload = QUrl(base + QStringLiteral("/s3/"));
        QFile key(root + QStringLiteral("/sim/keys/AuthKey_SIMKEY2X9R.p8"));
        if (!key.open(QIODevice::ReadOnly))
            return false;
        signer = {QStringLiteral("SIMKEY2X9R"), QStringLiteral("5a7e0c21-3f4b-4d8e-9c6a-1b2d3e4f5a6b"),
            key.readAll()};
        return makeUploadFile();
    }

    // A zip-looking file of 1 GiB: the service takes it, and judging waits an hour.
    bool makeUploadFile()
    {
        file = dir.filePath(QStringLiteral("Big.zip"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(int(mebibyte), '\0');
        // Replaces four bytes with four, so the block keeps its size. The same block is written
        // each time, so the zip signature stands at the start of every mebibyte, the first one
        // included.
        block.replace(0, 4, QByteArray("PK\x03\x04", 4));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 written = 0; written < uploadSize; written += mebibyte) {
            // Makes neighbouring blocks differ. The number is cut to one byte, so it repeats after
            // 256 blocks: block 300 carries 44.
            block[100] = char(written / mebibyte);
            // Hashes the very bytes being written, so the digest is known without reading the 1
            // GiB back.
            hash.addData(block);
            if (out.write(block) != block.size())
                return false;
        }
        sha256 = hash.result().toHex();
        return true;
    }

    // Makes a new client on each call from the shared endpoints and signer; the benchmarks call it
    // once, ahead of their loops.
    NotaryApi api() const { return NotaryApi(endpoints, {}, signer); }
};

// Sets up on the first call and hands out the same instance afterwards. The benchmarks call it
// before their loops, so installing the simulator and writing the large file are not timed. A
// failed setup ends the program, as none of the benchmarks could run.
Bench &bench()
{
    static Bench instance;
    static const bool ready = instance.setUp();
    if (!ready)
        qFatal("the simulator could not be set up");
    return instance;
}

void BM_RestSubmissionOwnCost(benchmark::State &state)
{
    const NotaryApi api = bench().api();
    for (auto _ : state) {
        const double before = processCpuSeconds();
        // The digest of the large file serves here too, since nothing is uploaded in this
        // benchmark.
        const auto created = api.createSubmission(QStringLiteral("Small.zip"), bench().sha256);
        // If creating the submission failed, a failed result stands in for the second request, so
        // the one check below covers both.
        const auto status = created ? api.submission(created->id)
                                    : NotaryApi::Result<NotaryApi::Submission>(NotaryApi::Failure{});
        if (!status) {
            state.SkipWithError("a request failed");
            return;
        }
        // CPU seconds are reported as the iteration's time, so waiting for the service's answers
        // adds nothing.
        state.SetIterationTime(processCpuSeconds() - before);
    }
}
BENCHMARK(BM_RestSubmissionOwnCost)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

void BM_UploadKestrane(benchmark::State &state)
{
    const NotaryApi api = bench().api();
    qint64 growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Creating the submission is left out of the timing; only the upload is compared with
        // curl.
        const auto created = api.createSubmission(QStringLiteral("Big.zip"), bench().sha256);
        const qint64 before = residentBytes();
        state.ResumeTiming();
        if (!created || !api.upload(*created, bench().file, bench().sha256)) {
            state.SkipWithError("the upload failed");
            return;
        }
        // Measured once the upload has returned, so it shows what the process still holds then.
        // Starting from 0, the largest value is kept, and a shrinking process reports 0.
        growth = std::max(growth, residentBytes() - before);
    }
    state.counters["rss_growth_MiB"] = double(growth) / double(mebibyte);
}
BENCHMARK(BM_UploadKestrane)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_UploadCurl(benchmark::State &state)
{
    const NotaryApi api = bench().api();
    for (auto _ : state) {
        state.PauseTiming();
        const auto created = api.createSubmission(QStringLiteral("Big.zip"), bench().sha256);
        if (!created) {
            state.SkipWithError("no submission");
            return;
        }
        const QUrl address = *NotaryApi::objectAddress(bench().endpoints, created->bucket, created->object);
        // The credentials go to curl in a config file of the benchmark's own, never on its command line.
        QFile config(bench().dir.filePath(QStringLiteral("curl.config")));
        // Access is narrowed to the owner while the file is still empty, before any credential is
        // written to it.
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || !config.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            state.SkipWithError("no curl config");
            return;
        }
        config.write(
            "user = \"" + created->upload.accessKeyID + ':' + created->upload.secretAccessKey + "\"\n");
        // The credentials are temporary ones, which AWS accepts only together with their session
        // token, sent as a header.
        config.write("header = \"x-amz-security-token: " + created->upload.sessionToken + "\"\n");
        // Closed before curl starts, so that the buffered lines are on disk when curl reads them.
        config.close();
        QProcess curl;
        // With -f an HTTP error gives a non-zero exit code, which the check below relies on. The
        // payload digest is passed ready-made from setUp(), as it is to the client's own upload.
        const QStringList arguments{QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-K"),
            config.fileName(), QStringLiteral("--aws-sigv4"), QStringLiteral("aws:amz:us-west-2:s3"),
            QStringLiteral("-H"),
            QStringLiteral("x-amz-content-sha256: ") + QString::fromLatin1(bench().sha256),
            QStringLiteral("-T"), bench().file, address.toString()};
        state.ResumeTiming();
        curl.start(QStringLiteral("curl"), arguments);
        // Waits without a time limit, as the upload may take long. It also returns false if curl
        // could not be started.
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
}
// Wall time is what counts: curl works in a child process, whose CPU time would not show up in
// this one's.
BENCHMARK(BM_UploadCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The paths compiled in are only defaults: a value already in the environment wins, while an
    // unset or empty one is filled in. This comes before the benchmarks run, because the first of
    // them sets up the simulator.
    if (qEnvironmentVariableIsEmpty("KESTRANE_BUILD_DIR"))
        qputenv("KESTRANE_BUILD_DIR", KESTRANE_BUILD_DIR);
    if (qEnvironmentVariableIsEmpty("KESTRANE_SOURCE_DIR"))
        qputenv("KESTRANE_SOURCE_DIR", KESTRANE_SOURCE_DIR);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
