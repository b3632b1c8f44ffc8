// The kestrane command as a user starts it: with nobody serving Kestrane's name it becomes the
// application; while one runs it hands its items over and ends, without loading Qt at all.
#include "SimulatorRoot.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptValues.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
// One bound, in milliseconds, for three waits: the first launch reporting ready, the first launch
// quitting at the end, and the whole run of the second launch.
constexpr int startTimeoutMs = 60000;

// Read from the environment at each call, so KESTRANE_BUILD_DIR must name the build tree when the
// test runs.
QString command()
{
    return qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/app/kestrane");
}

// A failed call does not stop the reader: an error reply holds no QDBusVariant as its first
// argument, so the chain ends in an invalid QVariant, whose text is empty. startsTheApplication
// depends on this to poll while nobody serves the name yet.
QVariant applicationValue(const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(ObjectPaths::serviceName, ObjectPaths::application,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << ObjectPaths::applicationInterface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

QStringList documentNames()
{
    QStringList items;
    const QVariant documents = applicationValue(QStringLiteral("Documents"));
    // A value that is no list of object paths counts as no documents, so a failed read shows up in
    // the caller's comparison as an empty list.
    for (const QDBusObjectPath &path : ScriptValues::toObjectPaths(documents).value_or(ObjectPathList())) {
        QDBusMessage get = QDBusMessage::createMethodCall(ObjectPaths::serviceName, path.path(),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << ObjectPaths::documentInterface << QStringLiteral("displayName");
        items.append(QDBusConnection::sessionBus()
                         .call(get)
                         .arguments()
                         .value(0)
                         .value<QDBusVariant>()
                         .variant()
                         .toString());
    }
    // Sorted so that callers can compare with an alphabetical list, whatever order the application
    // lists its documents in.
    items.sort();
    return items;
}
} // namespace

// Qt Test runs the slots in the order they are declared, and the second test needs the process the
// first one left running in m_first. Swapping them would make handsItemsOverWithoutQt skip.
class tst_launcher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startsTheApplication();
    void handsItemsOverWithoutQt();

private:
    QTemporaryDir m_rootDir;
    // Working directory of both launches, holding the two items they name.
    QTemporaryDir m_items;
    // Kept as a member because it outlives the test that starts it; cleanupTestCase ends it.
    QProcess m_first;
};

void tst_launcher::initTestCase()
{
    // A skip here skips the test functions too.
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus");
    ScriptValues::registerTypes();
    const QString root = m_rootDir.filePath(QStringLiteral("root"));
    QString error;
    QVERIFY2(installSimulator(root, &error), qPrintable(error));
    // Done before the first launch, since a child process takes its environment when it starts.
    useSimulatorRoot(root);
    for (const char *name : {"First.app", "Second.app"})
        QVERIFY(QDir(m_items.path()).mkpath(QLatin1String(name)));
}

void tst_launcher::cleanupTestCase()
{
    // Covers a first launch that never happened as well as one that has already ended.
    if (m_first.state() == QProcess::NotRunning)
        return;
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(ObjectPaths::serviceName,
        ObjectPaths::application, ObjectPaths::applicationInterface, QStringLiteral("Quit")));
    // The application is first asked over the bus to quit; it is killed when it has not ended
    // within the time limit.
    if (!m_first.waitForFinished(startTimeoutMs))
        m_first.kill();
}

// Nobody serves the name: "kestrane ITEM" becomes the application itself (the same process), which
// opens the item in a window.
void tst_launcher::startsTheApplication()
{
    // A precondition: were another instance serving the name, this launch would hand its item over
    // instead of becoming the application.
    QVERIFY(
        !QDBusConnection::sessionBus().interface()->isServiceRegistered(ObjectPaths::serviceName).value());
    m_first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The item is given by its bare name, so the launch has to resolve it against this folder.
    m_first.setWorkingDirectory(m_items.path());
    m_first.start(command(), {QStringLiteral("First.app")});
    QVERIFY(m_first.waitForStarted());
    // Readiness is polled because the process being started says nothing about when its name is
    // served.
    QVERIFY(QTest::qWaitFor(
        [] { return applicationValue(QStringLiteral("AEAppStatus")).toString() == QStringLiteral("ready"); },
        startTimeoutMs));
    const QDBusReply<uint> owner =
        QDBusConnection::sessionBus().interface()->servicePid(ObjectPaths::serviceName);
    // The owner of the bus name has the very process id that was started, which rules out a child
    // process doing the serving.
    QCOMPARE(qint64(owner.value()), m_first.processId());
    // The same process now runs another executable: it was started as kestrane, and its /proc exe
    // link points to kestrane-app.
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(m_first.processId())).symLinkTarget(),
        qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/src/app/kestrane-app"));
    QCOMPARE(documentNames(), QStringList{"First.app"});
}

// A later launch with an item gives it to the running application and ends; the dynamic linker's
// own record shows that it never loaded Qt.
void tst_launcher::handsItemsOverWithoutQt()
{
    // Without a running application this launch would become the application itself and not end,
    // so the test is skipped rather than left to time out.
    if (m_first.state() != QProcess::Running)
        QSKIP("the first launch did not start");
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes glibc's dynamic linker write the libraries it handles to standard error, which is read
    // back below.
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(m_items.path());
    second.start(command(), {QStringLiteral("Second.app")});
    QVERIFY(second.waitForFinished(startTimeoutMs));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray loaded = second.readAllStandardError();
    // Shows that the linker's record was really written; an empty one would pass the check for Qt
    // below without proving anything.
    QVERIFY(loaded.contains("libdbus-1.so"));
    QVERIFY2(!loaded.contains("libQt6"), loaded.constData());
    // Read from the first process: it holds both items, so the second one did arrive there.
    QCOMPARE(documentNames(), QStringList({"First.app", "Second.app"}));
}

QTEST_GUILESS_MAIN(tst_launcher)
#include "tst_launcher.moc"
