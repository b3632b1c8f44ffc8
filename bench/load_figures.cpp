// Load figures, printed side by side from one run against a simulator root installed for it:
//   - fifty scripted submissions at once, each in a window of its own: how many ended notarized,
//     the wall time, the longest main-thread stall a 5 ms probe timer saw and how many stalls were
//     over 100 ms;
//   - ten windows each signing (Sign Only) an application of 10,000 files, 500 of them code: the
//     resident memory before the windows open, at its peak and after they close, and the ratio.
// Run under a session bus of its own: dbus-run-session -- build/bench/bench/kestrane_load_figures
// [--headless] [--submissions-only] (--headless: documents without windows, as `kestrane --headless`).
#include "MainThreadProbe.h"
#include "ScriptedLoad.h"
#include "ScriptingFixture.h"
#include "SimulatorService.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int submissions = 50;
constexpr int signingWindows = 10;
constexpr int applicationFiles = 10000;
constexpr int codeFiles = 500;
const QString janeDoe = QStringLiteral("Jane Doe (AB12CD34EF)");

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return double(fields.value(1).toLongLong()) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Keeps the highest resident size seen while it lives.
class PeakMemory final {
public:
    PeakMemory()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_peak = std::max(m_peak, residentMiB()); });
        m_timer.start(50);
    }
    double peak() const { return std::max(m_peak, residentMiB()); }

private:
    QTimer m_timer;
    double m_peak = 0;
};

bool useCredentials(const ScriptingFixture &app)
{
    return errorNumber(
               app.setApp(QStringLiteral("AEAppleID"), QStringList{QStringLiteral("jane@example.com")}))
        < 0
        && errorNumber(
               app.setApp(QStringLiteral("AEAppPassword"), QStringList{QStringLiteral("notary-password")}))
        < 0
        && errorNumber(app.setApp(QStringLiteral("AEActiveIdentity"), QStringList{janeDoe})) < 0;
}

// The failures among the answers, each told once.
void printFailures(const QStringList &answers)
{
    QStringList failures = answers.filter(QRegularExpression(QStringLiteral("^error: ")));
    failures.removeDuplicates();
    for (const QString &failure : failures)
        std::printf("  %s\n", qPrintable(failure.left(300)));
}

int countEndingIn(const QStringList &answers, const QString &folderWord)
{
    return static_cast<int>(
        std::count_if(answers.begin(), answers.end(), [&folderWord](const QString &answer) {
            return answer.contains(folderWord) && !answer.startsWith(QLatin1String("error"));
        }));
}

void submissionsAtOnce(ScriptingFixture &app)
{
    QStringList items;
    for (int i = 0; i < submissions; ++i)
        items.append(app.makeSample(QStringLiteral("app"), QStringLiteral("Load %1").arg(i)));
    MainThreadProbe probe;
    QElapsedTimer wall;
    probe.start();
    wall.start();
    const QStringList answers = ScriptedLoad::callForAll(app, QStringLiteral("SubmitForNotarizing"), items);
    const qint64 elapsed = wall.elapsed();
    probe.stop();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%d scripted submissions at once: %d notarized in %.1f s; longest main-thread stall %lld ms, "
                "%d stalls over 100 ms\n",
        submissions, countEndingIn(answers, QStringLiteral(" - Notarized/")), double(elapsed) / 1000.0,
        static_cast<long long>(probe.longestStallMs()), probe.stallsOver(100));
    printFailures(answers);
    ScriptedLoad::closeAll(app);
}

// The sample application grown to applicationFiles files, codeFiles of them copies of its tool.
QString largeApplication(ScriptingFixture &app, const QString &name)
{
    const QString sample = app.makeSample(QStringLiteral("app"), name);
    const QString tool = sample + QStringLiteral("/Contents/Helpers/sample-tool");
    int files = 0;
    for (QDirIterator it(sample, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++files;
    for (int i = 0; i < codeFiles; ++i, ++files) {
        const QString copy = sample + QStringLiteral("/Contents/Helpers/bin%1/tool-%2").arg(i % 10).arg(i);
        QDir().mkpath(QFileInfo(copy).path());
        QFile::copy(tool, copy);
        QFile::setPermissions(copy, QFile::permissions(tool));
    }
    for (int i = files; i < applicationFiles; ++i) {
        const QString resource =
            sample + QStringLiteral("/Contents/Resources/group-%1/resource-%2.png").arg(i % 50).arg(i);
        QDir().mkpath(QFileInfo(resource).path());
        QFile file(resource);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(256 + i % 512, char('a' + i % 26)));
    }
    return sample;
}

void windowsSigningLargeItems(ScriptingFixture &app)
{
    QStringList items;
    for (int i = 0; i < signingWindows; ++i)
        items.append(largeApplication(app, QStringLiteral("Large %1").arg(i)));
    QCoreApplication::processEvents();
    ::malloc_trim(0);
    const double start = residentMiB();
    QElapsedTimer wall;
    wall.start();
    double peak = 0;
    QStringList answers;
    {
        PeakMemory sampler;
        answers = ScriptedLoad::callForAll(app, QStringLiteral("SignOnly"), items);
        peak = sampler.peak();
    }
    const qint64 elapsed = wall.elapsed();
    ScriptedLoad::closeAll(app);
    QTest::qWait(3000); // the released jobs go with the next turns of the loop, their memory a second later
    const double afterClose = residentMiB();
    ::malloc_trim(0);
    const double trimmed = residentMiB();
    std::printf(
        "%d windows signing %d files each (%d code): %d signed in %.1f s; resident memory %.1f MiB before, "
        "%.1f MiB at the peak, %.1f MiB after closing (%.2f of the start), %.1f MiB once the heap's free "
        "pages are returned (%.2f)\n",
        signingWindows, applicationFiles, codeFiles, countEndingIn(answers, QStringLiteral(" - Signed/")),
        double(elapsed) / 1000.0, start, peak, afterClose, afterClose / start, trimmed, trimmed / start);
    printFailures(answers);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KESTRANE_BUILD_DIR", KESTRANE_BUILD_DIR);
    qputenv("KESTRANE_SOURCE_DIR", KESTRANE_SOURCE_DIR);
    QApplication application(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QString error;
    if (!ScriptingFixture::installRoot(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    int status = 0;
    {
        ScriptingFixture app;
        const QStringList arguments = QCoreApplication::arguments();
        if (!app.setUp(arguments.contains(QStringLiteral("--headless")), &error)
            || !ScriptingFixture::service().loadScenario(R"({"judgingDelaySeconds": 0.5})") || !app.launch()
            || !useCredentials(app)) {
            std::fprintf(
                stderr, "%s\n", qPrintable(error.isEmpty() ? QStringLiteral("no credentials") : error));
            status = 1;
        } else {
            submissionsAtOnce(app);
            if (!arguments.contains(QStringLiteral("--submissions-only")))
                windowsSigningLargeItems(app);
        }
    }
    ScriptingFixture::removeRoot();
    return status;
}
