// The DropDMG peer on the session bus: configuration names, making images, the change signal and
// the scenario's delay and failure.
#include "DiskImage.h"
#include "TemporarySystemRoot.h"
#include "ToolRun.h"
#include "TreeHash.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// D-Bus allows a hyphen in a bus name but not in an object path or interface name, hence c-command
// here and c_command in the two below.
const QString service = QStringLiteral("com.c-command.DropDMG");
const QString objectPath = QStringLiteral("/com/c_command/DropDMG");
const QString interfaceName = QStringLiteral("com.c_command.DropDMG");
constexpr int StartTimeoutMs = 20000;
constexpr int CallTimeoutMs = 30000;
// Kestrane gives DropDMG 3 seconds to name its configurations.
constexpr int ShortTimeoutMs = 300; // shorter than every delay the tests set, so no answer comes in time

// The simulator is started with this process's environment, so it is given the same XDG_DATA_HOME
// that is read here.
QString configurationsFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/DropDMG/Configurations");
}

// The body goes between the dict tags unescaped, so it must be well-formed plist XML. An empty
// body makes an empty dictionary.
void writeConfiguration(const QString &name, const QByteArray &dictionaryBody)
{
    QDir().mkpath(configurationsFolder());
    QFile file(configurationsFolder() + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        + dictionaryBody + "</dict>\n</plist>\n");
}

// A timeout comes back as an error message like any other failure, so callers look at type()
// before they use the arguments. The call blocks without an event loop; signals are handled later,
// when a QTRY macro runs one.
QDBusMessage call(const QString &method, const QVariantList &arguments, int timeoutMs = CallTimeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, interfaceName, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, timeoutMs);
}

// Tests ask whether count has grown and not for an exact value, so several signals for one change
// are accepted.
class ChangeCounter final : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void onChanged() { ++count; }
};

} // namespace

// Each test has its own system root, working folder and DropDMG process. The configurations folder
// and the Desktop lie outside those temporary folders and outlive a test, so init() deletes both
// before it writes its fixtures.
class TestSimDropDMG final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersConfigurationNames();
    void createsImageWhereConfigured_data();
    void createsImageWhereConfigured();
    void createErrors_data();
    void createErrors();
    void signalsConfigurationChanges();
    void delaysApplyToEachCallApart_data();
    void delaysApplyToEachCallApart();
    void createAnswersSomethingNotAFile_data();
    void createAnswersSomethingNotAFile();
    void malformedScenarioIsAnError();

private:
    void setScenario(const QByteArray &json);

    std::unique_ptr<TemporarySystemRoot> m_root;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QProcess> m_dropdmg;
};

void TestSimDropDMG::initTestCase()
{
    QVERIFY2(
        QDBusConnection::sessionBus().isConnected(), "run the suite on a session bus (dbus-run-session)");
    // With an empty value configurationsFolder() would be /DropDMG/Configurations at the top of
    // the file system, and init() deletes that folder recursively.
    QVERIFY(!qEnvironmentVariable("XDG_DATA_HOME").isEmpty());
}

void TestSimDropDMG::init()
{
    m_root = std::make_unique<TemporarySystemRoot>();
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid() && m_work->isValid());
    QDir(configurationsFolder()).removeRecursively();
    // The suite needs a home folder set aside for it, as the Desktop goes with all it holds.
    // Leftover images would also change the numbered names that createsImageWhereConfigured()
    // expects.
    QDir(QDir::homePath() + QStringLiteral("/Desktop")).removeRecursively();
    // This one names no Format, so it shows which format is used by default.
    writeConfiguration(QStringLiteral("Default.plist"), "<key>Destination</key><string>desktop</string>\n");
    writeConfiguration(QStringLiteral("Retina 2x.plist"),
        "<key>Destination</key><string>source</string><key>Format</key><string>UDBZ</string>\n");
    // A readable property list with a destination that does not exist: its name is still listed,
    // but CreateFrom answers InvalidConfiguration.
    writeConfiguration(QStringLiteral("Broken.plist"), "<key>Destination</key><string>moon</string>\n");
    // The hidden file and notes.txt below must both stay out of the answer to ConfigurationNames.
    writeConfiguration(QStringLiteral(".Hidden.plist"), "");
    QFile notes(configurationsFolder() + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));

    m_dropdmg = std::make_unique<QProcess>();
    // The simulator's messages go straight to the test's own output, so no pipe has to be read
    // while it runs.
    m_dropdmg->setProcessChannelMode(QProcess::ForwardedChannels);
    m_dropdmg->start(simulatorProgram(QStringLiteral("DropDMG")), {});
    QVERIFY(m_dropdmg->waitForStarted());
    // waitForStarted() says merely that the process exists. Calls find the service once it has
    // taken its bus name, so that is what is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(service), StartTimeoutMs);
}

void TestSimDropDMG::cleanup()
{
    // The pointer is still null when init() stops before it makes the process.
    if (m_dropdmg) {
        m_dropdmg->terminate();
        // The old process must be gone before the next init(), whose wait would otherwise be
        // satisfied by the old owner of the bus name. Exit code 0 shows that the simulator handles
        // SIGTERM and does not die from it.
        QVERIFY(m_dropdmg->waitForFinished());
        QCOMPARE(m_dropdmg->exitCode(), 0);
    }
    m_dropdmg.reset();
    m_work.reset();
    m_root.reset();
}

// Tests call this after init() has started DropDMG, so they rely on the scenario being read while
// the simulator is already running.
void TestSimDropDMG::setScenario(const QByteArray &json)
{
    const QString state = m_root->pathOf(QStringLiteral("/sim/state"));
    QVERIFY(QDir().mkpath(state));
    // The file closes when the function returns, which flushes the text before the test makes its
    // next call.
    QFile file(state + QStringLiteral("/scenario.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
}

void TestSimDropDMG::answersConfigurationNames()
{
    const QDBusMessage reply = call(QStringLiteral("ConfigurationNames"), {});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // The names come without .plist and in alphabetical order, and the invalid Broken is among
    // them.
    QCOMPARE(reply.arguments().value(0).toStringList(), (QStringList{"Broken", "Default", "Retina 2x"}));
}

void TestSimDropDMG::createsImageWhereConfigured_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<bool>("onDesktop");
    QTest::addColumn<QString>("format");
    QTest::newRow("desktop") << "Default" << true << "UDZO";
    QTest::newRow("beside the item") << "Retina 2x" << false << "UDBZ";
}

void TestSimDropDMG::createsImageWhereConfigured()
{
    QFETCH(QString, configuration);
    QFETCH(bool, onDesktop);
    QFETCH(QString, format);
    // A double quote in the name must reach DropDMG intact.
    const QString bundle = m_work->filePath(QStringLiteral("My \"Quoted\" Äpp.app"));
    QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
    QFile executable(bundle + QStringLiteral("/Contents/MacOS/run"));
    QVERIFY(executable.open(QIODevice::WriteOnly));
    executable.write("binary");
    // The simulator is another process, so the bytes must have left this buffer before CreateFrom
    // reads the bundle.
    executable.close();
    QVERIFY(::symlink("MacOS/run", QFile::encodeName(bundle + QStringLiteral("/Contents/link")).constData())
        == 0);
    // The same digest is compared twice: with the bundle after the call, to show the source was
    // left alone, and with the tree extracted from the image, to show the content arrived whole.
    const QByteArray before = treeHash(bundle);

    const QDBusMessage reply = call(QStringLiteral("CreateFrom"), {bundle, configuration});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Destination "desktop" means the home folder's Desktop; "source" means the folder that holds
    // the bundle, here the working folder. The image takes the bundle's name with .app replaced by
    // .dmg.
    const QString folder = onDesktop ? QDir::homePath() + QStringLiteral("/Desktop") : m_work->path();
    const QString expected = folder + QStringLiteral("/My \"Quoted\" Äpp.dmg");
    QCOMPARE(reply.arguments().value(0).toString(), expected);
    QCOMPARE(treeHash(bundle), before);

    const Result<DiskImage> image = DiskImage::read(expected);
    QVERIFY2(image.ok(), qPrintable(image.error()));
    QCOMPARE(image->format(), format);
    QCOMPARE(image->volumeName(), QStringLiteral("My \"Quoted\" Äpp"));
    const QString mounted = m_work->filePath(QStringLiteral("mounted"));
    QVERIFY(image->extractTo(mounted));
    // The image holds the bundle as a folder at its top level, not the bundle's contents spread
    // over the volume.
    QCOMPARE(treeHash(mounted + QStringLiteral("/My \"Quoted\" Äpp.app")), before);

    // A second image never replaces the first.
    const QDBusMessage second = call(QStringLiteral("CreateFrom"), {bundle, configuration});
    // Numbering starts at 2 and goes before the extension: X.dmg is followed by X 2.dmg.
    QCOMPARE(second.arguments().value(0).toString(), folder + QStringLiteral("/My \"Quoted\" Äpp 2.dmg"));
    QVERIFY(QFile::exists(expected));
}

void TestSimDropDMG::createErrors_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("errorName");
    QTest::newRow("unknown configuration") << "item"
                                           << "Nope" << QByteArray() << "NoSuchConfiguration";
    // The path leads back to the existing Default.plist, so the refusal has to come from the form
    // of the name and not from a file that is absent.
    QTest::newRow("climbing name") << "item"
                                   << "../Configurations/Default" << QByteArray() << "NoSuchConfiguration";
    QTest::newRow("invalid configuration") << "item"
                                           << "Broken" << QByteArray() << "InvalidConfiguration";
    QTest::newRow("missing item") << "missing"
                                  << "Default" << QByteArray() << "FileNotFound";
    QTest::newRow("scenario") << "item"
                              << "Default" << QByteArray("{\"dropdmgFailCreate\": true}") << "CreateFailed";
}

void TestSimDropDMG::createErrors()
{
    QFETCH(QString, item);
    QFETCH(QString, configuration);
    QFETCH(QByteArray, scenario);
    QFETCH(QString, errorName);
    // Rows without a scenario write no file, so the simulator runs on its defaults.
    if (!scenario.isEmpty())
        setScenario(scenario);
    // The folder is made for all rows; the "missing item" row asks for another path, which stays
    // absent.
    QVERIFY(QDir().mkpath(m_work->filePath(QStringLiteral("item"))));
    const QDBusMessage reply = call(QStringLiteral("CreateFrom"), {m_work->filePath(item), configuration});
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("com.c_command.DropDMG.Error.") + errorName);
    QVERIFY(!reply.errorMessage().isEmpty());
    // Default would put its image on the Desktop, so a failed call must leave none there.
    QVERIFY(QDir(QDir::homePath() + QStringLiteral("/Desktop")).entryList({"*.dmg"}).isEmpty());
}

void TestSimDropDMG::signalsConfigurationChanges()
{
    // The counter is connected before the file is written, so the first signal cannot slip by.
    // QTRY_VERIFY_WITH_TIMEOUT runs the event loop that delivers it.
    ChangeCounter counter;
    // QtDBus names the receiving slot by its signature.
    QVERIFY(QDBusConnection::sessionBus().connect(service, objectPath, interfaceName,
        QStringLiteral("ConfigurationsChanged"), &counter, SLOT(onChanged())));
    writeConfiguration(QStringLiteral("Build 10.plist"), "");
    QTRY_VERIFY_WITH_TIMEOUT(counter.count > 0, CallTimeoutMs);
    QVERIFY(call(QStringLiteral("ConfigurationNames"), {})
                .arguments()
                .value(0)
                .toStringList()
                .contains("Build 10"));

    // The count so far is kept, so the removal has to bring a signal of its own beyond those
    // already seen.
    const int seen = counter.count;
    QVERIFY(QFile::remove(configurationsFolder() + QStringLiteral("/Default.plist")));
    QTRY_VERIFY_WITH_TIMEOUT(counter.count > seen, CallTimeoutMs);
}

void TestSimDropDMG::delaysApplyToEachCallApart_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("namesLate");
    QTest::addColumn<bool>("createLate");
    QTest::newRow("one delay for both") << QByteArray(R"({"dropdmgDelaySeconds": 1.5})") << true << true;
    QTest::newRow("names only") << QByteArray(R"({"dropdmgNamesDelaySeconds": 1.5})") << true << false;
    QTest::newRow("create only") << QByteArray(R"({"dropdmgCreateDelaySeconds": 1.5})") << false << true;
    // The key for one call wins over the general one: names answer at once with 0 while create
    // still waits 1.5 seconds.
    QTest::newRow("both, names overridden")
        << QByteArray(R"({"dropdmgDelaySeconds": 1.5, "dropdmgNamesDelaySeconds": 0})") << false << true;
}

void TestSimDropDMG::delaysApplyToEachCallApart()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, namesLate);
    QFETCH(bool, createLate);
    setScenario(scenario);
    QVERIFY(QDir().mkpath(m_work->filePath(QStringLiteral("item"))));
    // Names get the 300 ms limit in all rows, so an undelayed answer has to arrive within it.
    // Create gets it just where a delay of 1.5 seconds is due.
    const QDBusMessage names = call(QStringLiteral("ConfigurationNames"), {}, ShortTimeoutMs);
    const QDBusMessage created = call(QStringLiteral("CreateFrom"),
        {m_work->filePath(QStringLiteral("item")), QStringLiteral("Retina 2x")},
        createLate ? ShortTimeoutMs : CallTimeoutMs);
    // Just NoReply, the error QtDBus gives for a timeout, counts as late. Another error gives
    // false here and fails the comparison in a row that expects a delay.
    const auto late = [](const QDBusMessage &reply) {
        return reply.type() == QDBusMessage::ErrorMessage
            && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply");
    };
    QCOMPARE(late(names), namesLate);
    QCOMPARE(late(created), createLate);
    // A caller that gives up does not cancel the work, so the image must still appear.
    if (createLate) // it does answer, only late
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(m_work->filePath(QStringLiteral("item.dmg"))), CallTimeoutMs);
    else
        QCOMPARE(created.arguments().value(0).toString(), m_work->filePath(QStringLiteral("item.dmg")));
}

void TestSimDropDMG::createAnswersSomethingNotAFile_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("missing path") << QByteArray("missing");
    QTest::newRow("folder") << QByteArray("folder");
}

void TestSimDropDMG::createAnswersSomethingNotAFile()
{
    QFETCH(QByteArray, result);
    // The raw literal ends right after the value's opening quote, and the last piece closes it:
    // "folder" gives {"dropdmgCreateResult": "folder"}.
    setScenario(R"({"dropdmgCreateResult": ")" + result + "\"}");
    QVERIFY(QDir().mkpath(m_work->filePath(QStringLiteral("item"))));
    const QDBusMessage reply = call(QStringLiteral("CreateFrom"),
        {m_work->filePath(QStringLiteral("item")), QStringLiteral("Retina 2x")});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QFileInfo answered(reply.arguments().value(0).toString());
    // The call succeeds and the path looks usable, so a caller learns that there is no image just
    // by looking at the file itself.
    QVERIFY(answered.isAbsolute());
    QVERIFY(!answered.isFile());
    QCOMPARE(answered.isDir(), result == "folder");
    // Retina 2x would put an image beside the item; with a result prescribed by the scenario none
    // may be made.
    QVERIFY(QDir(m_work->path()).entryList({"*.dmg"}).isEmpty());
}

void TestSimDropDMG::malformedScenarioIsAnError()
{
    // A string where a number belongs. The error has to name the key, so that whoever wrote the
    // scenario can find the mistake.
    setScenario(R"({"dropdmgDelaySeconds": "soon"})");
    const QDBusMessage reply = call(QStringLiteral("ConfigurationNames"), {});
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("com.c_command.DropDMG.Error.ScenarioMalformed"));
    QVERIFY2(reply.errorMessage().contains(QStringLiteral("dropdmgDelaySeconds")),
        qPrintable(reply.errorMessage()));
}

QTEST_GUILESS_MAIN(TestSimDropDMG)
#include "tst_sim_dropdmg.moc"
