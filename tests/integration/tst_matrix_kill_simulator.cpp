// kill -9 of a headless Kestrane while it signs, uploads, waits and staples, each stage held by
// the simulator (a tool waiting for a file) so the kill comes at a known moment; then a relaunch:
// no tool left behind, the original intact where it was, the working folder recognisable, every
// settings and log file whole, and the submission finished again (Submit again, Staple Only, or
// resumed from the ledger) to Notarized.
#include "HeadlessKestrane.h"
#include "TreeHash.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int startTimeoutMs = HeadlessKestrane::startTimeoutMs;
constexpr int jobTimeoutMs = 120000;
using Run = HeadlessKestrane::Run;

} // namespace

class TestMatrixKillSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void killedMidStage_data();
    void killedMidStage();

private:
    Run ctl(const QStringList &arguments, int timeoutMs = startTimeoutMs) const;
    void startKestrane();
    void killKestrane();
    QString makeSample(const QString &name) const;
    QStringList toolsRunning() const;
    QStringList ledgerLine(const QString &itemName) const;
    void checkFilesAreWhole(const QString &workingFolder) const;

    QTemporaryDir m_rootDir;
    HeadlessKestrane m_app;
    std::unique_ptr<QTemporaryDir> m_work;
};

void TestMatrixKillSimulator::initTestCase()
{
    const Result<void> installed = m_app.install(m_rootDir.filePath(QStringLiteral("root")));
    QVERIFY2(installed, qPrintable(installed.error()));
}

void TestMatrixKillSimulator::init()
{
    QVERIFY(m_app.service().reset());
    m_work = std::make_unique<QTemporaryDir>();
    startKestrane();
}

void TestMatrixKillSimulator::cleanup()
{
    m_app.stop();
}

Run TestMatrixKillSimulator::ctl(const QStringList &arguments, int timeoutMs) const
{
    return m_app.ctl(arguments, timeoutMs);
}

void TestMatrixKillSimulator::startKestrane()
{
    QVERIFY(m_app.start());
    for (const auto &[key, value] :
        {std::pair{"AEAppleID", "jane@example.com"}, {"AEAppPassword", "notary-password"},
            {"AEActiveIdentity", "Jane Doe (AB12CD34EF)"}, {"AEProviderName", "missing value"}})
        QCOMPARE(
            ctl({QStringLiteral("set"), QString::fromLatin1(key), QString::fromLatin1(value)}).status, 0);
}

void TestMatrixKillSimulator::killKestrane()
{
    QProcess *kestrane = m_app.process();
    kestrane->kill(); // SIGKILL: nothing of Kestrane runs after it
    QVERIFY(kestrane->waitForFinished(startTimeoutMs));
    QCOMPARE(kestrane->exitStatus(), QProcess::CrashExit);
}

QString TestMatrixKillSimulator::makeSample(const QString &name) const
{
    return m_app.makeSample(m_work->path(), name);
}

// The root's tools now running: the notary service (in sim/) and applications Kestrane opened
// (Xcode, which outlives its opener as an opened application does) aside.
QStringList TestMatrixKillSimulator::toolsRunning() const
{
    const QString prefix = QFileInfo(m_app.root()).canonicalFilePath() + QLatin1Char('/');
    QStringList tools;
    const QDir processes(QStringLiteral("/proc"));
    for (const QString &pid : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString program = QFile::symLinkTarget(processes.filePath(pid + QStringLiteral("/exe")));
        if (program.startsWith(prefix) && !program.startsWith(prefix + QStringLiteral("sim/"))
            && !program.contains(QStringLiteral(".app/Contents/MacOS/")))
            tools.append(pid + QLatin1Char(' ') + program);
    }
    return tools;
}

// The ledger's line of the submission of this item, split at its tabs.
QStringList TestMatrixKillSimulator::ledgerLine(const QString &itemName) const
{
    const QStringList lines = ctl({QStringLiteral("submissions")}).output.split(u'\n');
    for (const QString &line : lines) {
        if (line.contains(QLatin1Char('/') + itemName + QStringLiteral(" - ")))
            return line.split(u'\t');
    }
    return {};
}

// Every settings file parses, no temporary file of an atomic write is left, and the run's log
// file ends with a whole line.
void TestMatrixKillSimulator::checkFilesAreWhole(const QString &workingFolder) const
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QDirIterator settings(config, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int plists = 0;
    while (settings.hasNext()) {
        const QString path = settings.next();
        QVERIFY2(
            !QFileInfo(path).fileName().contains(QLatin1Char('~')) && !path.endsWith(QStringLiteral(".lock")),
            qPrintable(path));
        if (!path.endsWith(QStringLiteral(".plist")))
            continue;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(PropertyList::fromData(file.readAll()).ok(), qPrintable(path));
        ++plists;
    }
    QVERIFY2(plists > 0, qPrintable(config));
    QFile log(workingFolder + QStringLiteral("/Submission Log.txt"));
    if (log.exists()) {
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY2(text.isEmpty() || text.endsWith('\n'), text.right(200).constData());
    }
}

void TestMatrixKillSimulator::killedMidStage_data()
{
    QTest::addColumn<QByteArray>("hold"); // the tool held while Kestrane is killed; empty: the wait
    QTest::addColumn<QString>("folder"); // the working folder's state afterwards
    QTest::addColumn<QString>("recovery"); // "submit", "staple" or "resume"

    QTest::newRow("signing") << QByteArray(R"({"tool": "codesign", "call": 1)") << QStringLiteral("Working")
                             << QStringLiteral("submit");
    QTest::newRow("uploading") << QByteArray(R"({"tool": "altool", "pathPattern": "*.zip")")
                               << QStringLiteral("Working") << QStringLiteral("submit");
    QTest::newRow("waiting") << QByteArray() << QStringLiteral("Submitted") << QStringLiteral("resume");
    QTest::newRow("stapling") << QByteArray(R"({"tool": "stapler", "call": 1)") << QStringLiteral("Submitted")
                              << QStringLiteral("staple");
}

void TestMatrixKillSimulator::killedMidStage()
{
    QFETCH(QByteArray, hold);
    QFETCH(QString, folder);
    QFETCH(QString, recovery);

    const QString name = QStringLiteral("Killed %1").arg(QString::fromLatin1(QTest::currentDataTag()));
    const QString app = makeSample(name);
    const QByteArray before = treeHash(app);
    const QString release = m_app.service().stateFolder() + QStringLiteral("/release-") + name;
    const QByteArray scenario = hold.isEmpty() ? QByteArray(R"({"judgingDelaySeconds": 3600})")
                                               : R"({"judgingDelaySeconds": 0, "toolHolds": [)" + hold
            + R"(, "releaseFile": ")" + release.toUtf8() + "\"}]}";
    QVERIFY2(m_app.service().loadScenario(scenario), qPrintable(m_app.service().error()));

    QProcess submit;
    m_app.startCtl(submit, {QStringLiteral("submit"), app});
    if (hold.isEmpty()) {
        QVERIFY(QTest::qWaitFor(
            [&] { return ledgerLine(name).value(1) == QLatin1String("waiting"); }, jobTimeoutMs));
    } else {
        QVERIFY2(QTest::qWaitFor(
                     [&] { return QFileInfo::exists(release + QStringLiteral(".held")); }, jobTimeoutMs),
            qPrintable(toolsRunning().join(u'\n')));
    }
    const QStringList entry = ledgerLine(name);
    killKestrane();
    submit.waitForFinished(startTimeoutMs);

    // The held tool went with Kestrane; the original is untouched where it was; the working
    // folder says how far the run came; nothing was left half-written.
    QVERIFY2(QTest::qWaitFor([this] { return toolsRunning().isEmpty(); }, startTimeoutMs),
        qPrintable(toolsRunning().join(u'\n')));
    QCOMPARE(treeHash(app), before);
    const QString workingFolder = m_work->path() + QLatin1Char('/') + name + QStringLiteral(" - ") + folder;
    QCOMPARE(QDir(m_work->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList{name + QStringLiteral(" - ") + folder, name + QStringLiteral(".app")}));
    QVERIFY(QFileInfo(workingFolder + QLatin1Char('/') + name + QStringLiteral(".app")).isDir());
    checkFilesAreWhole(workingFolder);

    // Relaunched with the fault gone, the submission is finished.
    QFile(release).open(QIODevice::WriteOnly);
    QVERIFY(m_app.service().loadScenario(R"({"judgingDelaySeconds": 0})"));
    QVERIFY(m_app.service().restart());
    startKestrane();
    Run finished;
    if (recovery == QLatin1String("resume")) {
        QVERIFY(!entry.isEmpty());
        finished = ctl({QStringLiteral("resume"), entry.at(0)}, jobTimeoutMs);
    } else if (recovery == QLatin1String("staple")) {
        finished =
            ctl({QStringLiteral("staple"), workingFolder + QLatin1Char('/') + name + QStringLiteral(".app")},
                jobTimeoutMs);
    } else {
        finished = ctl({QStringLiteral("submit"), app}, jobTimeoutMs);
    }
    QVERIFY2(finished.status == 0, qPrintable(finished.error));
    const QString notarized = m_work->path() + QLatin1Char('/') + name + QStringLiteral(" - Notarized");
    QVERIFY2(QFileInfo(notarized + QLatin1Char('/') + name + QStringLiteral(".app")).isDir(),
        qPrintable(QDir(m_work->path()).entryList().join(u'\n')));
    // The original, moved in beside the stapled copy, is still as it was.
    QCOMPARE(treeHash(notarized + QLatin1Char('/') + name + QStringLiteral(" - Unmodified Original/") + name
                 + QStringLiteral(".app")),
        before);
}

QTEST_GUILESS_MAIN(TestMatrixKillSimulator)
#include "tst_matrix_kill_simulator.moc"
