// The command lines of src/tasks run through the tool runner against the installed simulator,
// which is as strict about its arguments as Apple's tools: a form they would not take fails here.
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "tasks/CodesignCommands.h"
#include "tasks/DittoCommands.h"
#include "tasks/HdiutilCommands.h"
#include "tasks/ProductsignCommands.h"
#include "tasks/SpctlCommands.h"
#include "tasks/StaplerCommands.h"
#include "tasks/TavoTaskMaster.h"
#include "tasks/XattrCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QString identityName = QStringLiteral("Jane Doe (AB12CD34EF)"); // in the default keychain
// Passed as the third argument of every runTool call here, so all the tools run under one owner.
const QString owner = QStringLiteral("job");

// The run's whole record, for a failure message.
QByteArray record(const TavoTaskResponse &response)
{
    return response.fileLogString().toUtf8();
}
} // namespace

// The slots depend on each other and on QtTest running them in declared order: signBundle leaves
// "My App.app" in m_work, archives packs it and leaves "My_App.dmg", and staple needs that image.
// Only signPackage makes its own input.
class TestToolFormsSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void signBundle();
    void archives();
    void signPackage();
    void staple();

private:
    QString makeSample(const QString &kind, const QString &name);
    // Every tool goes through here, make-sample included, so all of them share m_runner and its
    // environment.
    TavoTaskResponse run(const QString &tool, const QStringList &args)
    {
        return m_runner.runTool(tool, args, owner);
    }

    // Declared first and so destroyed last: it holds both the simulator's root and m_work.
    QTemporaryDir m_dir;
    QString m_work;
    std::unique_ptr<SimulatorService> m_service;
    TavoTaskMaster m_runner;
};

// The root must be installed before the service is built on it. A check that fails here makes
// QtTest skip the test functions, so they can rely on m_service and m_work.
void TestToolFormsSimulator::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString root = QFileInfo(m_dir.filePath(QStringLiteral("root"))).absoluteFilePath();
    QString error;
    QVERIFY2(installSimulator(root, &error), qPrintable(error));
    m_service = std::make_unique<SimulatorService>(root);
    QVERIFY2(m_service->isRunning(), qPrintable(m_service->error()));
    useSimulatorRoot(root);
    m_work = m_dir.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(m_work));
}

// Ends the service while its root folder still exists. This also runs after a failed initTestCase;
// resetting an empty pointer and unsetting an absent variable do nothing then.
void TestToolFormsSimulator::cleanupTestCase()
{
    m_service.reset();
    qunsetenv("KESTRANE_SYSTEM_ROOT");
    qunsetenv("KESTRANE_SIM_STATE");
}

// The script prints the path of what it made, and trimming drops the line end. On failure the
// result is an empty string, which the callers' isDir or isFile check rejects.
QString TestToolFormsSimulator::makeSample(const QString &kind, const QString &name)
{
    const TavoTaskResponse made =
        run(m_service->root() + QStringLiteral("/sim/bin/make-sample"), {kind, m_work, name});
    return made.status == 0 ? made.outputString().value_or(QString()).trimmed() : QString();
}

void TestToolFormsSimulator::signBundle()
{
    const QString app = makeSample(QStringLiteral("app"), QStringLiteral("My App"));
    QVERIFY(QFileInfo(app).isDir());
    const QString entitlements = QDir(m_work).filePath(QStringLiteral("Entitlements.plist"));
    QFile file(entitlements);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
    file.close();

    TavoTaskResponse response = run(XattrCommands::toolPath, XattrCommands::clearAll(app));
    QVERIFY2(response.status == 0, record(response));

    // Nested code is signed before the bundle around it, because the outer signature seals what is
    // inside; signing the member afterwards would break that seal.
    const QString member = app + QStringLiteral("/Contents/Frameworks/SampleKit.framework/Versions/A");
    response = run(CodesignCommands::toolPath,
        CodesignCommands::signMember(member, identityName, entitlements, {.force = true}));
    QVERIFY2(response.status == 0, record(response));
    // --deep signs the remaining nested code, so the whole bundle passes the assessment's checks.
    response = run(CodesignCommands::toolPath,
        CodesignCommands::signItem(app, identityName, entitlements, {.force = true, .deep = true}));
    QVERIFY2(response.status == 0, record(response));

    // Signed correctly, only not notarized yet.
    response = run(SpctlCommands::toolPath, SpctlCommands::execCheck(app));
    // The exit status is not checked, since an item that is not notarized is turned down. The
    // reason on the error output tells this refusal from one caused by a bad signature.
    QVERIFY2(
        response.errorString().value_or(QString()).contains(QLatin1String("source=Unnotarized Developer ID")),
        record(response));
}

// Packs the application as a zip and as a disk image, then mounts the image to see that the
// application is really in it.
void TestToolFormsSimulator::archives()
{
    const QString app = QDir(m_work).filePath(QStringLiteral("My App.app"));
    QVERIFY(QFileInfo(app).isDir());

    const QString zip = QDir(m_work).filePath(QStringLiteral("My App.zip"));
    TavoTaskResponse response = run(DittoCommands::toolPath, DittoCommands::zipKeepingParent(app, zip));
    // A missing file has size 0, so this also proves that the zip exists.
    QVERIFY2(response.status == 0 && QFileInfo(zip).size() > 0, record(response));

    const QString image = QDir(m_work).filePath(QStringLiteral("My_App.dmg"));
    response = run(HdiutilCommands::toolPath, HdiutilCommands::create(image, QStringLiteral("My App"), app));
    QVERIFY2(response.status == 0 && QFileInfo(image).size() > 0, record(response));

    response = run(HdiutilCommands::toolPath, HdiutilCommands::attach(image));
    const std::optional<QString> mountPoint = HdiutilCommands::mountPoint(response);
    // A failed check returns from the function, so the dereferences below are reached only with a
    // value.
    QVERIFY2(mountPoint, record(response));
    QVERIFY2(QFileInfo(*mountPoint + QStringLiteral("/My App.app")).isDir(), qPrintable(*mountPoint));
    response = run(HdiutilCommands::toolPath, HdiutilCommands::detach(*mountPoint));
    QVERIFY2(response.status == 0, record(response));
    // Looks for the application and not for the mount point, as an empty folder left behind would
    // not mean that the image is still attached.
    QVERIFY(!QFileInfo::exists(*mountPoint + QStringLiteral("/My App.app")));

    // A disk image takes no entitlements, hence nullopt. It is signed after detaching, when
    // nothing has it mounted.
    response = run(CodesignCommands::toolPath,
        CodesignCommands::signItem(image, identityName, std::nullopt, {.force = true}));
    QVERIFY2(response.status == 0, record(response));
}

void TestToolFormsSimulator::signPackage()
{
    const QString package = makeSample(QStringLiteral("pkg"), QStringLiteral("Installer"));
    QVERIFY(QFileInfo(package).isFile());
    TavoTaskResponse response = run(SpctlCommands::toolPath, SpctlCommands::installCheck(package));
    // The fresh sample is unsigned, so the check must say no; a parser that accepted any answer
    // would fail here.
    QVERIFY2(!SpctlCommands::packageKeepsSignature(response), record(response));

    // productsign writes a new file, so the signed package gets its own folder and can keep the
    // name "Installer" has in m_work without input and output being the same path.
    const QString signedFolder = QDir(m_work).filePath(QStringLiteral("replacement"));
    QVERIFY(QDir().mkpath(signedFolder));
    const QString output = signedFolder + QLatin1Char('/') + QFileInfo(package).fileName();
    response = run(ProductsignCommands::toolPath, ProductsignCommands::sign(package, output, identityName));
    QVERIFY2(response.status == 0 && QFileInfo(output).size() > 0, record(response));
}

// Nothing was notarized, so stapling fails; but the tool took the command (a form it does not
// know gives its usage and another status).
void TestToolFormsSimulator::staple()
{
    const QString image = QDir(m_work).filePath(QStringLiteral("My_App.dmg"));
    QVERIFY(QFileInfo(image).isFile());
    const TavoTaskResponse response = run(StaplerCommands::toolPath, StaplerCommands::staple(image));
    QVERIFY2(response.status == 65, record(response));
    // The path has to come back exactly as passed, which shows that it reached the tool whole and
    // as the item to staple.
    QVERIFY2(response.outputString().value_or(QString()).startsWith(QStringLiteral("Processing: ") + image),
        record(response));
}

QTEST_GUILESS_MAIN(TestToolFormsSimulator)
#include "tst_toolforms_simulator.moc"
