/*
 * Runs the application's delegate and its D-Bus service inside the test process, and plays the
 * script that calls them over a second bus connection. installRoot() puts up one simulator root
 * and service for the process; after it, setUp() builds a delegate and claims the bus name, and
 * launch() brings the delegate to ready. The property and method helpers all come down to send()
 * and answerOf(), which keeps the event loop turning so that the application in the same process
 * can answer. closeApplication() takes down the delegate and the bus name but leaves the shared
 * root alone.
 */
#include "ScriptingFixture.h"

#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "TestJobs.h"
#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "gui/JobWindows.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptError.h"
#include "scripting/ScriptValues.h"
#include "scripting/ScriptingService.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>

namespace {
// Four minutes, the one limit for a D-Bus answer, for the launch and for an outside tool.
constexpr int answerTimeoutMs = 240000;
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Where toObjectPaths() yields nothing the answer is an empty list, so a caller cannot tell an
// unusable value from a list without objects.
QStringList pathsOf(const QVariant &value)
{
    QStringList paths;
    const std::optional<ObjectPathList> list = ScriptValues::toObjectPaths(value);
    for (const QDBusObjectPath &path : list.value_or(ObjectPathList()))
        paths.append(path.path());
    return paths;
}
} // namespace

// The script has a connection of its own, apart from sessionBus(), so its calls cross the bus as
// those of another process would; Qt handles calls to a service on the same connection locally.
ScriptingFixture::ScriptingFixture()
    : m_script(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script")))
{
    ScriptValues::registerTypes();
}

// Releasing the name "script" lets the next fixture open a new connection; connectToBus() hands
// back the existing one while the name is in use.
ScriptingFixture::~ScriptingFixture()
{
    closeApplication();
    QDBusConnection::disconnectFromBus(QStringLiteral("script"));
}

// The objects leave the bus while the delegate that owns the scripting service still lives, and
// m_instance goes before m_delegate because claim() was given that service. The test of m_delegate
// allows a second call, such as the destructor's, and a call after a setUp() that stopped early.
void ScriptingFixture::closeApplication()
{
    if (m_delegate)
        m_delegate->scripting().unregisterObjects();
    QDBusConnection::sessionBus().unregisterService(ObjectPaths::serviceName);
    m_instance.reset();
    m_delegate.reset();
}

namespace {
// Members are destroyed in reverse order, so the service goes before the temporary folder it works
// in is deleted.
struct SharedRoot {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<SimulatorService> service;
};
std::unique_ptr<SharedRoot> sharedRoot;
} // namespace

// If the installation fails, sharedRoot stays set with a null service, which is why setUp() tests
// both pointers.
bool ScriptingFixture::installRoot(QString *error)
{
    sharedRoot = std::make_unique<SharedRoot>();
    sharedRoot->path = sharedRoot->dir.filePath(QStringLiteral("root"));
    if (!installSimulator(sharedRoot->path, error))
        return false;
    useSimulatorRoot(sharedRoot->path);
    // QStandardPaths only names the folder; nothing has created it in a new root.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    sharedRoot->service = std::make_unique<SimulatorService>(sharedRoot->path);
    if (!sharedRoot->service->start()) {
        *error = sharedRoot->service->error();
        return false;
    }
    return true;
}

void ScriptingFixture::removeRoot()
{
    sharedRoot.reset();
}

QString ScriptingFixture::root()
{
    return sharedRoot->path;
}

// Like root(), this dereferences sharedRoot unchecked, so it may be called only between
// installRoot() and removeRoot().
SimulatorService &ScriptingFixture::service()
{
    return *sharedRoot->service;
}

// The service is shared, so it is reset first, to keep one fixture's submissions out of the next.
// On false, error holds the reason and the members built so far stay until closeApplication().
bool ScriptingFixture::setUp(bool headless, QString *error)
{
    if (!sharedRoot || !sharedRoot->service) {
        *error = QStringLiteral("no simulator root: call installRoot() first");
        return false;
    }
    if (!service().reset()) {
        *error = service().error();
        return false;
    }
    m_defaults = std::make_unique<Defaults>(m_work.filePath(QStringLiteral("defaults.plist")));
    // The application registers its settings once per process; each fixture has a store of its own.
    m_defaults->registerDefaults(SettingsKeys::registeredSettings());
    // The function passed here answers for the keyboard, so a key held down during the run has no
    // effect.
    m_delegate = std::make_unique<AppDelegate>(*m_defaults, [] { return Qt::NoModifier; });
    m_delegate->setHeadless(headless);
    // Scripts open documents at times the fixture does not choose, so each change of the window
    // list hands the fixture's clock to every open document. Documents that have it already just
    // get it again.
    QObject::connect(&m_delegate->windows().context(), &ApplicationContext::windowListChanged,
        &m_delegate->windows(), [this] {
            // unique_ptr::reset() clears the pointer before it deletes the object, so a signal
            // sent while the delegate is being destroyed finds null here.
            if (!m_delegate) // going
                return;
            for (MainWinController *document : m_delegate->windows().orderedPseudoDocuments())
                TestJobs::setClock(*TestJobs::asJob(document), m_clock);
        });
    m_instance = std::make_unique<SingleInstance>();
    if (m_instance->claim(m_delegate->scripting()) != SingleInstance::Role::Primary) {
        *error = QStringLiteral("the application's bus name is taken");
        return false;
    }
    // The connection was made in the constructor, which cannot report a failure, so it is checked
    // here.
    if (!m_script.isConnected()) {
        *error = QStringLiteral("no session bus for the script");
        return false;
    }
    return true;
}

// First of the two steps that launch() takes in order. The altool preference is stored before the
// delegate hears of the launch, so it holds from the start.
void ScriptingFixture::launchFirstHalf()
{
    // Transporter's altool, found in the root as a launch finds it (Xcode is not started).
    m_defaults->setValue(SettingsKeys::preferXcodeAltool, false);
    m_delegate->applicationWillFinishLaunching();
}

void ScriptingFixture::launchSecondHalf()
{
    // As a launch given only items it does not open: no window of its own, scripts make them.
    m_delegate->openFiles({});
    m_delegate->applicationDidFinishLaunching();
}

// Both halves return before the delegate is ready, so the status is polled with the event loop
// running. False means that it was not ready within the limit.
bool ScriptingFixture::launch()
{
    launchFirstHalf();
    launchSecondHalf();
    // The identities and altool's version arrive from the background.
    return QTest::qWaitFor(
        [this] { return m_delegate->statusString() == AppDelegate::readyStatus; }, answerTimeoutMs);
}

// Returns the path that the tool prints. There is no separate sign of failure: a tool that cannot
// be started gives an empty string.
QString ScriptingFixture::makeSample(const QString &kind, const QString &name, bool sign) const
{
    QProcess maker;
    QStringList arguments;
    if (sign)
        arguments << QStringLiteral("--signed");
    arguments << kind << work() << name;
    maker.start(root() + QStringLiteral("/sim/bin/make-sample"), arguments);
    maker.waitForFinished(60000);
    return QString::fromUtf8(maker.readAllStandardOutput()).trimmed();
}

// Returns at once with the call under way, so several can be open together; answerOf() collects
// each one.
QDBusPendingCall ScriptingFixture::send(
    const QString &path, const QString &interface, const QString &member, const QVariantList &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(ObjectPaths::serviceName, path, interface, member);
    message.setArguments(arguments);
    return m_script.asyncCall(message, answerTimeoutMs);
}

// Blocking in waitForFinished() would stop the event loop that the application needs in order to
// answer, as it runs in this process. When time runs out, an error message made here takes the
// reply's place, so callers handle it like any other error.
QDBusMessage ScriptingFixture::answerOf(QDBusPendingCall pending)
{
    if (!QTest::qWaitFor([&pending] { return pending.isFinished(); }, answerTimeoutMs))
        return QDBusMessage::createError(
            QStringLiteral("org.kestrane.Test.NoAnswer"), QStringLiteral("no answer"));
    return pending.reply();
}

QDBusMessage ScriptingFixture::call(
    const QString &path, const QString &interface, const QString &member, const QVariantList &arguments) const
{
    return answerOf(send(path, interface, member, arguments));
}

QDBusMessage ScriptingFixture::callApplication(const QString &member, const QVariantList &arguments) const
{
    return call(ObjectPaths::application, ObjectPaths::applicationInterface, member, arguments);
}

QDBusMessage ScriptingFixture::get(const QString &path, const QString &interface, const QString &name) const
{
    return call(path, propertiesInterface, QStringLiteral("Get"), {interface, name});
}

// Properties.Set takes its value as a D-Bus variant. Without the QDBusVariant a bool would go out
// with the signature "ssb" in place of "ssv" and not match the method.
QDBusMessage ScriptingFixture::set(
    const QString &path, const QString &interface, const QString &name, const QVariant &value) const
{
    return call(path, propertiesInterface, QStringLiteral("Set"),
        {interface, name, QVariant::fromValue(QDBusVariant(value))});
}

// Get answers with a variant holding the value, unwrapped here. An error reply gives an invalid
// QVariant; use get() where the error itself matters.
QVariant ScriptingFixture::value(const QString &path, const QString &interface, const QString &name) const
{
    const QDBusMessage reply = get(path, interface, name);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

QDBusMessage ScriptingFixture::getApp(const QString &name) const
{
    return get(ObjectPaths::application, ObjectPaths::applicationInterface, name);
}

QDBusMessage ScriptingFixture::setApp(const QString &name, const QVariant &value) const
{
    return set(ObjectPaths::application, ObjectPaths::applicationInterface, name, value);
}

QVariant ScriptingFixture::appValue(const QString &name) const
{
    return value(ObjectPaths::application, ObjectPaths::applicationInterface, name);
}

QStringList ScriptingFixture::documents() const
{
    return pathsOf(appValue(QStringLiteral("Documents")));
}

QStringList ScriptingFixture::windows() const
{
    return pathsOf(appValue(QStringLiteral("Windows")));
}

// The empty map stands for no options. A reply without an object path gives an empty string.
QString ScriptingFixture::makeDocument() const
{
    const QDBusMessage reply = callApplication(QStringLiteral("MakeDocument"), {QVariantMap()});
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

QString ScriptingFixture::introspect(const QString &path) const
{
    return call(path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"))
        .arguments()
        .value(0)
        .toString();
}

namespace {
// Reads the data as busctl does, and stricter: names are unique among an interface's members.
QString strictXmlFault(const QString &xml)
{
    // The first fault found is described; an empty string means there was none.
    QXmlStreamReader reader(xml);
    QSet<QString> interfaces;
    QSet<QString> members;
    QSet<QString> children;
    // The outer node is at depth 1, so its own name is not taken for a child's. In
    // <node><interface/><node name="a"/></node> the interface goes to 2 and back to 1, and "a" is
    // then met at 2.
    int depth = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            if (reader.isEndElement())
                --depth;
            continue;
        }
        ++depth;
        const QString element = reader.name().toString();
        const QString name = reader.attributes().value(QLatin1String("name")).toString();
        if (element == QLatin1String("interface")) {
            if (interfaces.contains(name))
                return QStringLiteral("interface %1 listed twice").arg(name);
            interfaces.insert(name);
            // Names need to be unique only within one interface, but methods, signals and
            // properties share one set, so a property named like a method counts as a fault.
            members.clear();
        } else if (element == QLatin1String("method") || element == QLatin1String("signal")
            || element == QLatin1String("property")) {
            if (members.contains(name))
                return QStringLiteral("member %1 named twice").arg(name);
            members.insert(name);
        } else if (element == QLatin1String("node") && depth > 1) {
            if (children.contains(name))
                return QStringLiteral("child node %1 listed twice").arg(name);
            children.insert(name);
        }
    }
    // atEnd() is also true after a parse error, so the loop ends the same way for broken XML and
    // only this check tells them apart.
    if (reader.hasError())
        return QStringLiteral("malformed: %1").arg(reader.errorString());
    for (const char *standard : {"org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Introspectable",
             "org.freedesktop.DBus.Peer"}) {
        if (!interfaces.contains(QLatin1String(standard)))
            return QStringLiteral("%1 missing").arg(QLatin1String(standard));
    }
    return {};
}
} // namespace

QString ScriptingFixture::introspectionFault(const QString &path) const
{
    if (const QString fault = strictXmlFault(introspect(path)); !fault.isEmpty())
        return fault;
    const ToolRun busctl = runTool(QStringLiteral("busctl"),
        {QStringLiteral("--user"), QStringLiteral("introspect"), ObjectPaths::serviceName, path});
    // Where busctl is not installed, ran is false and the strict reading above decides alone.
    if (busctl.ran && busctl.status != 0)
        return QStringLiteral("busctl: %1").arg(busctl.error.trimmed());
    return {};
}

ScriptingFixture::ToolRun ScriptingFixture::runTool(const QString &program, const QStringList &arguments)
{
    ToolRun run;
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        return run;
    QProcess process;
    process.start(found, arguments);
    // Set as soon as the program was found and started, so it says nothing about how the run
    // ended.
    run.ran = true;
    // The event loop keeps turning: the tool talks to the objects this process serves.
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, answerTimeoutMs)) {
        // The process is waited for after the kill, so that QProcess is not destroyed while it
        // still runs.
        process.kill();
        process.waitForFinished();
        run.error = QStringLiteral("no answer");
        return run;
    }
    // A crash has no exit code of its own, so it becomes -1, which introspectionFault() treats as
    // a failure like any other status but 0.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.error = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// -1 means that the reply holds no script error, which includes a call that succeeded.
int errorNumber(const QDBusMessage &reply)
{
    const std::optional<ScriptError> error = ScriptError::fromDBus(reply);
    return error ? error->number : -1;
}

QString errorText(const QDBusMessage &reply)
{
    return reply.errorMessage();
}
