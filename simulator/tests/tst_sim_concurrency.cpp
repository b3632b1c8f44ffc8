// Many processes at once against one simulator: every upload kept and judged, and the call
// counters behind the tool failure rules exact.
#include "NotaryTestKit.h"
#include "platform/PropertyList.h"

#include <QProcess>
#include <QSet>
#include <QTest>

#include <memory>
#include <vector>

namespace {

constexpr int UploadCount = 50;
constexpr int CounterCalls = 20;
// Lies between 1 and CounterCalls, so the numbered call is reached within one batch.
constexpr int FailingCall = 13;
constexpr int ProcessTimeoutMs = 180 * 1000;
constexpr int JudgingTimeoutMs = 180 * 1000;

// A process that times out or crashes keeps status -1, which the callers' status checks reject.
struct Finished {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Starts every command before waiting for any, so they really run at the same time.
std::vector<Finished> runAtOnce(
    const QString &program, const QList<QStringList> &argumentLists, const QProcessEnvironment &environment)
{
    // A QProcess can be neither copied nor moved, so the vector holds pointers and may grow while
    // the children run.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &arguments : argumentLists) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(program, arguments);
        processes.push_back(std::move(process));
    }
    std::vector<Finished> results;
    // Results come back in the order of argumentLists, whichever child ends first. A child's pipes
    // are drained during its own wait, so one that fills its pipe pauses until its turn.
    for (const auto &process : processes) {
        Finished finished;
        if (process->waitForFinished(ProcessTimeoutMs) && process->exitStatus() == QProcess::NormalExit)
            finished.status = process->exitCode();
        finished.out = process->readAllStandardOutput();
        finished.err = process->readAllStandardError();
        results.push_back(finished);
    }
    return results;
}

} // namespace

// The kit is installed once for the whole program; init() resets its service before each test, so
// neither test builds on the other's requests.
class TestSimConcurrency : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void everyConcurrentUploadIsKeptAndJudged();
    void callCountersAreExactAcrossProcesses();

private:
    int judgedCount();

    NotaryTestKit m_kit;
};

void TestSimConcurrency::initTestCase()
{
    QVERIFY2(m_kit.setUp(), qPrintable(m_kit.error()));
}

void TestSimConcurrency::init()
{
    QVERIFY2(m_kit.service().reset(), qPrintable(m_kit.service().error()));
}

// The submissions of the history's first page that are no longer in progress.
int TestSimConcurrency::judgedCount()
{
    const ToolRun run =
        m_kit.altool(QStringList{QStringLiteral("--notarization-history"), QStringLiteral("0")}
            + NotaryTestKit::credentials()
            + QStringList{QStringLiteral("--output-format"), QStringLiteral("xml")});
    // Output that is no property list gives -1, which can never equal UploadCount, so the polling
    // caller simply tries again.
    const Result<PropertyList> plist = PropertyList::fromData(run.out);
    if (!plist)
        return -1;
    const PropertyList items =
        plist->value(QStringLiteral("notarization-history")).value(QStringLiteral("items"));
    int judged = 0;
    for (const PropertyList &item : items.items())
        judged += item.value(QStringLiteral("Status")).toString() != QLatin1String("in progress");
    return judged;
}

void TestSimConcurrency::everyConcurrentUploadIsKeptAndJudged()
{
    // judgedCount() reads the first history page alone, so the page size of 100 must stay at or
    // above the 50 uploads.
    QVERIFY(m_kit.service().loadScenario(R"({"judgingDelaySeconds": 1, "historyPageSize": 100})"));
    QList<QStringList> uploads;
    // All archives are ready before the first upload starts; zipping in between would spread the
    // starts out. The index makes each upload distinct: 0 gives "Parallel 0" and org.example.p0.
    for (int i = 0; i < UploadCount; ++i) {
        const QString zip = m_kit.makeUnsignedAppZip(QStringLiteral("Parallel %1").arg(i));
        QVERIFY(!zip.isEmpty());
        uploads.append(QStringList{QStringLiteral("--notarize-app"), QStringLiteral("-f"), zip,
                           QStringLiteral("--primary-bundle-id"), QStringLiteral("org.example.p%1").arg(i)}
            + NotaryTestKit::credentials()
            + QStringList{QStringLiteral("--output-format"), QStringLiteral("xml")});
    }
    const std::vector<Finished> results =
        runAtOnce(m_kit.altoolPath(), uploads, m_kit.service().environment());

    // Two uploads that were given the same RequestUUID collapse into one entry here, and the size
    // falls below 50.
    QSet<QString> uuids;
    for (const Finished &result : results) {
        QVERIFY2(result.status == 0, result.err.constData());
        const Result<PropertyList> plist = PropertyList::fromData(result.out);
        QVERIFY(plist.ok());
        uuids.insert(plist->value(QStringLiteral("notarization-upload"))
                         .value(QStringLiteral("RequestUUID"))
                         .toString());
    }
    QCOMPARE(uuids.size(), UploadCount);
    // The macro evaluates judgedCount() again at each try, so each try is a fresh altool run
    // asking for the history.
    QTRY_COMPARE_WITH_TIMEOUT(judgedCount(), UploadCount, JudgingTimeoutMs);
}

void TestSimConcurrency::callCountersAreExactAcrossProcesses()
{
    // In the raw string \n stays a backslash and an n, which the JSON parser turns into a line
    // break. The %1 becomes 13.
    QVERIFY(m_kit.service().loadScenario(QStringLiteral(
        R"({"toolFailures": [{"tool": "security", "call": %1, "status": 51, "stderr": "locked\n"}]})")
                                             .arg(FailingCall)
                                             .toUtf8()));
    const QList<QStringList> calls(
        CounterCalls, QStringList{QStringLiteral("find-identity"), QStringLiteral("-v")});
    const std::vector<Finished> results =
        runAtOnce(m_kit.root() + QStringLiteral("/usr/bin/security"), calls, m_kit.service().environment());
    // Which process draws call 13 is up to the scheduler, so the sum is tested and not a position.
    // Two processes that read the same count could make it 0 or 2.
    int failed = 0;
    for (const Finished &result : results) {
        QVERIFY(result.status == 0 || result.status == 51);
        failed += result.status == 51;
    }
    QCOMPARE(failed, 1);
}

QTEST_GUILESS_MAIN(TestSimConcurrency)
#include "tst_sim_concurrency.moc"
