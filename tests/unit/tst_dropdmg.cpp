/*
 * Tests how the list of DropDMG configuration names reaches the application context, and what
 * happens when DropDMG has to be started first. The names come either from plist files in a folder
 * or from a fake DropDMG that answers D-Bus calls on the session bus. The fake lives in its own
 * thread and on its own bus connection, so it can answer while the test thread is blocked in the
 * query. Results are read back from the test context, and the fake's call counter shows how often
 * it was asked. init() builds a new store and context and removes the folder; cleanup() stops the
 * fake before those two go.
 */
#include "FakeBundles.h"
#include "JobTestDoubles.h"
#include "ManualClock.h"
#include "TemporarySystemRoot.h"
#include "job/DropDMGConfigurations.h"
#include "job/DropDMGStart.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

// DropDMG on the bus, served from a thread of its own because the application's call blocks.
class FakeDropDMG : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.c_command.DropDMG")

public:
    // Each value picks one reply shape in ConfigurationNames(): two lists that yield names, two
    // replies of the wrong type, a D-Bus error, and no reply at all.
    enum class Answer { Names, VariantList, NotAList, RealList, Error, Silent };

    // Atomic because the slot counts in the peer's thread while the test reads the value from its
    // own.
    std::atomic<int> calls{0};
    // Atomic for the same reason: a test may store a new answer after the peer's thread is already
    // running.
    std::atomic<Answer> answer{Answer::Names};
    QStringList names; // set before the peer is started

public slots:
    // Runs in the peer's thread once per incoming call. Each branch except Silent sends its reply
    // by hand through the connection the call came in on.
    void ConfigurationNames()
    {
        ++calls;
        // Without this QtDBus would send an empty reply by itself when the slot returns, and
        // Silent would look like an answer instead of a time-out.
        setDelayedReply(true);
        // The call's message is needed to address the reply, and message() is only meaningful
        // while the slot is handling that call.
        const QDBusMessage call = message();
        switch (answer.load()) {
        case Answer::Names:
            connection().send(call.createReply(QVariant(names)));
            break;
        case Answer::VariantList:
            // A list of variants, not of strings: the empty text has to be dropped and the integer
            // 42 has to come out as the text "42".
            connection().send(call.createReply(QVariant(QVariantList{
                QStringLiteral("Zeta"), QString(), QStringLiteral("alpha"), QVariant(int(42))})));
            break;
        case Answer::NotAList:
            connection().send(call.createReply(QVariant(QStringLiteral("Default"))));
            break;
        case Answer::RealList:
            connection().send(call.createReply(QVariant::fromValue(QList<double>{1.5, 2.0})));
            break;
        case Answer::Error:
            connection().send(call.createErrorReply(
                QStringLiteral("com.c_command.DropDMG.Error.Failed"), QStringLiteral("no")));
            break;
        case Answer::Silent:
            break; // never answers
        }
    }
};

class TestDropDMG : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void folderListing();
    void loadFromTheConfigurationsFolder();
    void placeholdersWhenNothingIsFound();
    void ordering_data();
    void ordering();
    void equalListIsLeftInPlace();
    void namesFromThePeer_data();
    void namesFromThePeer();
    void peerTimeOut();
    void checkForDropDMG();
    void startingDropDMGThatCannotBeStarted();
    void changeSignalCountsOnlyFromTheNameOwner();
    void burstLeadsToOneQuery();

private:
    void startPeer(const QStringList &names);
    void stopPeer();
    void emitChange(const QString &connectionName, int times);
    QString writeConfigurations(const QStringList &fileNames);

    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    std::unique_ptr<FakeDropDMG> m_peer;
    std::unique_ptr<QThread> m_peerThread;
};

namespace {
const QString peerConnection = QStringLiteral("fake-dropdmg");
const QString impostorConnection = QStringLiteral("impostor");
// Four times the coalescing period. A query that was going to follow a signal should have been
// made by then, so an unchanged call count after this wait means that none was due.
constexpr int afterCoalescing = DropDMGConfigurations::changeCoalescingMs * 4;
} // namespace

void TestDropDMG::initTestCase()
{
    // The configurations folder is emptied by every test: never the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

void TestDropDMG::init()
{
    // A failed check in init() keeps the test function from running, so without a bus each test
    // reports this text instead of some later, less clear failure.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (dbus-run-session)");
    m_defaults = std::make_unique<TestDefaults>();
    m_context = std::make_unique<TestContext>(m_defaults->store);
    // The loading tests count on starting without a folder. This deletes recursively, so the test
    // mode switched on in initTestCase() must already be in force.
    QDir(DropDMGConfigurations::configurationsFolder()).removeRecursively();
}

void TestDropDMG::cleanup()
{
    // Runs after failed tests too, so a peer is not left owning the bus name when the next test
    // starts. The context goes before the store it was built on.
    stopPeer();
    m_context.reset();
    m_defaults.reset();
}

// Puts a fake DropDMG on the bus. The thread is needed because the query blocks its caller: a peer
// living in the test thread could not run its slot until the query had already given up.
void TestDropDMG::startPeer(const QStringList &names)
{
    m_peer = std::make_unique<FakeDropDMG>();
    m_peer->names = names;
    m_peerThread = std::make_unique<QThread>();
    m_peer->moveToThread(m_peerThread.get());
    m_peerThread->start();
    // A separately named connection gets a unique bus name of its own, so the peer is a different
    // sender from the application's sessionBus() connection.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, peerConnection);
    QVERIFY(
        bus.registerObject(DropDMGConfigurations::objectPath, m_peer.get(), QDBusConnection::ExportAllSlots));
    // The name is claimed only after the object is exported, so whoever finds the service can also
    // reach its object.
    QVERIFY(bus.registerService(DropDMGConfigurations::bundleIdentifier));
}

// Takes the peer down in the reverse order of startPeer(). Without a peer it does nothing, so
// cleanup() can call it after every test.
void TestDropDMG::stopPeer()
{
    if (!m_peer)
        return;
    QDBusConnection bus(peerConnection);
    bus.unregisterService(DropDMGConfigurations::bundleIdentifier);
    bus.unregisterObject(DropDMGConfigurations::objectPath);
    // Gives up the connection's name as well. Otherwise connectToBus() in the next startPeer()
    // would hand back this same connection instead of opening another.
    QDBusConnection::disconnectFromBus(peerConnection);
    m_peerThread->quit();
    // The thread must have ended before the peer is deleted from the test thread, and before the
    // QThread object itself is destroyed.
    m_peerThread->wait();
    m_peer.reset();
    m_peerThread.reset();
}

// Sends the change signal from the named connection. With peerConnection the sender is the
// connection that owns DropDMG's name; with impostorConnection it is a stranger sending exactly
// the same path, interface and member.
void TestDropDMG::emitChange(const QString &connectionName, int times)
{
    // Returns the existing connection when the name is already open, which is what makes the
    // peer's signals come from the name's owner.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    for (int i = 0; i < times; ++i)
        bus.send(QDBusMessage::createSignal(DropDMGConfigurations::objectPath,
            DropDMGConfigurations::interfaceName, DropDMGConfigurations::changedSignal));
}

// Adds entries to the configurations folder and returns its path. Existing entries stay, so a
// second call extends the list. A name ending in a slash becomes a subfolder.
QString TestDropDMG::writeConfigurations(const QStringList &fileNames)
{
    const QString folder = DropDMGConfigurations::configurationsFolder();
    QDir().mkpath(folder);
    for (const QString &name : fileNames) {
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(folder + QLatin1Char('/') + name);
            continue;
        }
        QFile file(folder + QLatin1Char('/') + name);
        // The file stays empty: the tests need only its name.
        file.open(QIODevice::WriteOnly);
    }
    return folder;
}

void TestDropDMG::folderListing()
{
    // Only three of the seven count: the text file, the hidden file, the upper-case suffix and the
    // .bak file are left out. "v1.2.plist" loses just its last suffix and becomes "v1.2".
    const QString folder = writeConfigurations({QStringLiteral("Default.plist"),
        QStringLiteral("Retina 2x.plist"), QStringLiteral("notes.txt"), QStringLiteral(".Hidden.plist"),
        QStringLiteral("Upper.PLIST"), QStringLiteral("old.plist.bak"), QStringLiteral("v1.2.plist")});
    const auto names = DropDMGConfigurations::namesInFolder(folder);
    QVERIFY(names);
    // Sorted before comparing, so the test does not depend on the order in which the folder is
    // listed.
    QCOMPARE(DropDMGConfigurations::sortedNames(*names),
        (QStringList{QStringLiteral("Default"), QStringLiteral("Retina 2x"), QStringLiteral("v1.2")}));
    const Result<QStringList> missing =
        DropDMGConfigurations::namesInFolder(folder + QStringLiteral("/missing"));
    QVERIFY(!missing);
    // A missing folder is an error that names the path, not an empty list.
    QVERIFY2(missing.error().contains(folder + QStringLiteral("/missing")), qPrintable(missing.error()));
}

void TestDropDMG::loadFromTheConfigurationsFolder()
{
    writeConfigurations(
        {QStringLiteral("Retina 2x.plist"), QStringLiteral("Default.plist"), QStringLiteral("notes.txt")});
    DropDMGConfigurations configs(*m_context);
    configs.loadDropDMGConfigNames();
    QCOMPARE(m_context->dropDMGConfigNames(),
        (QStringList{QStringLiteral("Default"), QStringLiteral("Retina 2x")}));
    QVERIFY(m_context->hasDropDMG());
}

void TestDropDMG::placeholdersWhenNothingIsFound()
{
    DropDMGConfigurations configs(*m_context);
    // Starts from an old name and a true flag, so the checks below can pass only if the load
    // replaces both.
    m_context->setDropDMGConfigNames({QStringLiteral("Old")}, true);
    configs.loadDropDMGConfigNames(); // no folder
    QCOMPARE(m_context->dropDMGConfigNames(), QStringList{QStringLiteral("None found")});
    QVERIFY(!m_context->hasDropDMG());

    m_context->setDropDMGConfigNames({QStringLiteral("Old")}, true);
    // The folder now exists but holds just a text file and a subfolder, which must end in the same
    // placeholder as no folder at all.
    writeConfigurations({QStringLiteral("readme.txt"), QStringLiteral("folder/")});
    configs.loadDropDMGConfigNames(); // nothing usable in it
    QCOMPARE(m_context->dropDMGConfigNames(), QStringList{QStringLiteral("None found")});
    QVERIFY(!m_context->hasDropDMG());
}

void TestDropDMG::ordering_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sorted");
    // Compared as plain text, "Build 10" and "Build 100" would both come before "Build 9".
    QTest::newRow("numbers by value")
        << QStringList{QStringLiteral("Build 10"), QStringLiteral("Build 9"), QStringLiteral("Build 100")}
        << QStringList{QStringLiteral("Build 9"), QStringLiteral("Build 10"), QStringLiteral("Build 100")};
    // Compared by character code, "beta" would come last, after "Gamma".
    QTest::newRow("case-insensitive")
        << QStringList{QStringLiteral("beta"), QStringLiteral("Gamma"), QStringLiteral("Alpha")}
        << QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Gamma")};
    QTest::newRow("both") << QStringList{QStringLiteral("retina 2x"), QStringLiteral("Retina 10x"),
        QStringLiteral("Default")}
                          << QStringList{QStringLiteral("Default"), QStringLiteral("retina 2x"),
                                 QStringLiteral("Retina 10x")};
}

void TestDropDMG::ordering()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, sorted);
    QCOMPARE(DropDMGConfigurations::sortedNames(names), sorted);
}

void TestDropDMG::equalListIsLeftInPlace()
{
    writeConfigurations({QStringLiteral("Default.plist"), QStringLiteral("Retina 2x.plist")});
    DropDMGConfigurations configs(*m_context);
    configs.loadDropDMGConfigNames();
    // The spy is attached after the first load, so it counts only what the later loads emit.
    QSignalSpy changed(m_context.get(), &ApplicationContext::dropDMGConfigNamesChanged);
    configs.loadDropDMGConfigNames();
    QCOMPARE(changed.size(), 0);

    // The two earlier files are still there, so the list grows from two names to three and must be
    // announced once.
    writeConfigurations({QStringLiteral("Build 9.plist")});
    configs.loadDropDMGConfigNames();
    QCOMPARE(changed.size(), 1);
}

void TestDropDMG::namesFromThePeer_data()
{
    // The enum value travels through the table as an int and is cast back in namesFromThePeer().
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("hasDropDMG");
    const QStringList noneFound{QStringLiteral("None found")};
    QTest::newRow("names") << int(FakeDropDMG::Answer::Names)
                           << QStringList{QStringLiteral("Build 9"), QStringLiteral("Build 10")} << true;
    // From "Zeta", an empty text, "alpha" and 42: the empty one goes, the number becomes text, and
    // the rest is sorted without regard to case.
    QTest::newRow("mixed list, empty texts dropped")
        << int(FakeDropDMG::Answer::VariantList)
        << QStringList{QStringLiteral("42"), QStringLiteral("alpha"), QStringLiteral("Zeta")} << true;
    QTest::newRow("not a list") << int(FakeDropDMG::Answer::NotAList) << noneFound << false;
    // "ad": read as a variant list, it crashed the application.
    QTest::newRow("list of another type") << int(FakeDropDMG::Answer::RealList) << noneFound << false;
    QTest::newRow("error") << int(FakeDropDMG::Answer::Error) << noneFound << false;
}

void TestDropDMG::namesFromThePeer()
{
    QFETCH(int, answer);
    QFETCH(QStringList, expected);
    QFETCH(bool, hasDropDMG);

    // Out of order and with an empty text in the middle, so the "names" row checks both the
    // sorting and the dropping of empty names.
    startPeer({QStringLiteral("Build 10"), QString(), QStringLiteral("Build 9")});
    // Set after the peer has started but before the first query, so that query already sees it.
    m_peer->answer = FakeDropDMG::Answer(answer);
    DropDMGConfigurations configs(*m_context);
    configs.loadDropDMGConfigNamesViaScript();
    QCOMPARE(m_context->dropDMGConfigNames(), expected);
    QCOMPARE(m_context->hasDropDMG(), hasDropDMG);
}

void TestDropDMG::peerTimeOut()
{
    startPeer({QStringLiteral("Default")});
    m_peer->answer = FakeDropDMG::Answer::Silent;
    // A valid list beforehand shows that the time-out replaces the old names rather than leaving
    // them.
    m_context->setDropDMGConfigNames({QStringLiteral("Default")}, true);
    DropDMGConfigurations configs(*m_context);
    QElapsedTimer clock;
    clock.start();
    configs.loadDropDMGConfigNamesViaScript();
    QCOMPARE(m_context->dropDMGConfigNames(), QStringList{QStringLiteral("None found")});
    QVERIFY(!m_context->hasDropDMG());
    // The bus's own default would be 25 seconds: the call must give up at its own time-out.
    QVERIFY(clock.elapsed() < 15000);
}

// Goes through three states in turn: no bundle, a bundle without a peer, and a bundle with a peer.
// Each step keeps what the step before has set up.
void TestDropDMG::checkForDropDMG()
{
    TemporarySystemRoot root;
    QVERIFY(root.isValid());
    DropDMGConfigurations configs(*m_context);

    configs.checkForDropDMG();
    QCOMPARE(m_context->dropDMGConfigNames(), QStringList{QStringLiteral("Not applicable")});
    QVERIFY(!m_context->hasDropDMG());

    addFakeBundle(root.path(), QStringLiteral("DropDMG"), DropDMGConfigurations::bundleIdentifier);
    writeConfigurations({QStringLiteral("From File.plist")});
    configs.checkForDropDMG();
    QCOMPARE(m_context->dropDMGConfigNames(), QStringList{QStringLiteral("From File")});
    QVERIFY(m_context->hasDropDMG());

    // "From File.plist" is still in the folder, so getting "From Peer" shows that a DropDMG on the
    // bus takes precedence over the files.
    startPeer({QStringLiteral("From Peer")});
    configs.checkForDropDMG();
    QCOMPARE(m_context->dropDMGConfigNames(), QStringList{QStringLiteral("From Peer")});
    QCOMPARE(m_peer->calls.load(), 1);
}

// Where the bus has no service for DropDMG, the installed bundle's executable is launched and its
// name awaited for the bound, through the job's clock; nothing installed is said at once.
void TestDropDMG::startingDropDMGThatCannotBeStarted()
{
    TemporarySystemRoot root;
    QVERIFY(root.isValid());
    ManualClock clock;
    const Result<QString> nothingInstalled =
        DropDMGStart::ownerStartingIfNeeded(QDBusConnection::sessionBus(), clock);
    QVERIFY(!nothingInstalled);
    QVERIFY2(nothingInstalled.error().startsWith(QStringLiteral("DropDMG could not be started: ")),
        qPrintable(nothingInstalled.error()));
    // With no bundle there is nothing to wait for, so the clock must not have been asked for a
    // pause.
    QVERIFY(clock.pauses().isEmpty());

    // A DropDMG that starts and ends without ever taking its name.
    const QString bundle = addFakeBundle(root.path(), QStringLiteral("DropDMG"),
        DropDMGConfigurations::bundleIdentifier, QStringLiteral("DropDMG"));
    // Gives the bundle an executable that ends at once with success. Starting it works, but the
    // bus name never appears.
    QVERIFY(root.addTool(QStringLiteral("/Applications/DropDMG.app/Contents/MacOS/DropDMG"), "exit 0\n"));
    QVERIFY(QFileInfo::exists(bundle + QStringLiteral("/Contents/MacOS/DropDMG")));
    const Result<QString> silent = DropDMGStart::ownerStartingIfNeeded(QDBusConnection::sessionBus(), clock);
    QVERIFY(!silent);
    QCOMPARE(silent.error(),
        QStringLiteral("DropDMG was started but did not take its name on the bus within 30 seconds."));
    // The first call added no pause to this clock, so the single entry of 30,000 ms belongs to the
    // second call and matches the 30 seconds in its message.
    QCOMPARE(clock.pauses(), QList<std::chrono::milliseconds>{std::chrono::milliseconds(30000)});
}

void TestDropDMG::changeSignalCountsOnlyFromTheNameOwner()
{
    startPeer({QStringLiteral("Changed")});
    DropDMGConfigurations configs(*m_context);
    QVERIFY(configs.startListening());

    emitChange(impostorConnection, 3);
    // That something does not happen can only be checked after giving it time, hence a fixed wait
    // instead of a retrying comparison.
    QTest::qWait(afterCoalescing);
    QCOMPARE(m_peer->calls.load(), 0);
    QVERIFY(m_context->dropDMGConfigNames().isEmpty());

    emitChange(peerConnection, 1);
    QTRY_COMPARE(m_context->dropDMGConfigNames(), QStringList{QStringLiteral("Changed")});
    QCOMPARE(m_peer->calls.load(), 1);

    configs.stopListening();
    // The same signal from the same owner led to a query above; after stopListening() the count
    // has to stay at 1.
    emitChange(peerConnection, 1);
    QTest::qWait(afterCoalescing);
    QCOMPARE(m_peer->calls.load(), 1);
    // stopPeer() closes only the peer's connection, so this one is closed here.
    QDBusConnection::disconnectFromBus(impostorConnection);
}

void TestDropDMG::burstLeadsToOneQuery()
{
    startPeer({QStringLiteral("Default")});
    DropDMGConfigurations configs(*m_context);
    QVERIFY(configs.startListening());
    emitChange(peerConnection, 5);
    QTRY_COMPARE(m_peer->calls.load(), 1);
    // The comparison above passes as soon as the first query arrives. This wait gives a second one
    // time to show up before the count is checked again.
    QTest::qWait(afterCoalescing);
    QCOMPARE(m_peer->calls.load(), 1);
    QCOMPARE(m_context->dropDMGConfigNames(), QStringList{QStringLiteral("Default")});
}

QTEST_MAIN(TestDropDMG)
#include "tst_dropdmg.moc"
