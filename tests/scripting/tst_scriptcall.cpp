// A script's arguments as a call receives them from the bus: its a{sv} options, whatever the
// script sent in their place.

#include "scripting/ScriptCall.h"
#include "scripting/ScriptValues.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

const QString objectPath = QStringLiteral("/org/kestrane/Test");
// Name of the connection that serves the reader, apart from the default session connection the
// test calls from.
const QString readerConnection = QStringLiteral("options-reader");
using TextMap = QMap<QString, QString>;

// Reads the options of each call it gets, on a thread of its own since the test's call blocks.
class OptionsReader final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // Keeps the options before returning, so they are in place by the time the call, a local here,
    // goes and is answered.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const ScriptCall call(message, connection);
        options = call.options(0);
        return true; // the call answers as it goes
    }
    // Written on the reader's thread and read by the test once the reply has come; that order
    // stands in for a lock.
    QVariantMap options;
};

} // namespace

class TestScriptCall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void optionsOfAnyArgument_data();
    void optionsOfAnyArgument();

private:
    std::unique_ptr<OptionsReader> m_reader;
    QThread m_readerThread;
    QString m_readerName;
};

void TestScriptCall::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (dbus-run-session)");
    ScriptValues::registerTypes();
    // Qt D-Bus can only send a custom map type that has been registered; the "map of texts" row
    // needs this one.
    qDBusRegisterMetaType<TextMap>();
    m_reader = std::make_unique<OptionsReader>();
    m_readerThread.start();
    // Moved before it is registered on the bus, so that its calls are handled on the running
    // thread and not on the one the test blocks.
    m_reader->moveToThread(&m_readerThread);
    // A connection of its own has its own unique name, so the argument really travels over the bus
    // between two peers.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, readerConnection);
    QVERIFY(bus.registerVirtualObject(objectPath, m_reader.get()));
    m_readerName = bus.baseService();
}

void TestScriptCall::cleanupTestCase()
{
    // Taken off the bus first, then the thread is stopped and waited for: destroying a QThread
    // that still runs aborts the program, and the reader must outlast the last call to it.
    QDBusConnection(readerConnection).unregisterObject(objectPath);
    QDBusConnection::disconnectFromBus(readerConnection);
    m_readerThread.quit();
    m_readerThread.wait();
}

// Two rows send a real a{sv}, full and empty, and get it back. The others send something else in
// its place and expect an empty map, not an error.
void TestScriptCall::optionsOfAnyArgument_data()
{
    QTest::addColumn<QVariant>("sent");
    QTest::addColumn<QVariantMap>("expected");
    const QVariantMap options{{QStringLiteral("showingDialogs"), true}, {QStringLiteral("pageToFetch"), 3}};
    QTest::newRow("options") << QVariant(options) << options;
    QTest::newRow("no options") << QVariant(QVariantMap()) << QVariantMap();
    // Read as a map, each of these crashed the application.
    QTest::newRow("structure") << QVariant::fromValue(ScriptRect{1, 2, 3, 4}) << QVariantMap();
    // Also a map on the bus, but a{ss}: its values are plain texts instead of variants, so it is
    // not taken as options.
    QTest::newRow("map of texts") << QVariant::fromValue(TextMap{{QStringLiteral("a"), QStringLiteral("b")}})
                                  << QVariantMap();
    QTest::newRow("list of structures") << QVariant::fromValue(ScriptRectList{{1, 2, 3, 4}}) << QVariantMap();
    QTest::newRow("text") << QVariant(QStringLiteral("showingDialogs")) << QVariantMap();
}

void TestScriptCall::optionsOfAnyArgument()
{
    QFETCH(QVariant, sent);
    QFETCH(QVariantMap, expected);
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_readerName, objectPath, QStringLiteral("org.kestrane.Test"), QStringLiteral("Read"));
    call << sent;
    // QDBus::Block runs no event loop while it waits, hence the reader's own thread. The limit is
    // ten seconds.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    // Checked before the options, which could otherwise still be those of the row before.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(m_reader->options, expected);
}

QTEST_GUILESS_MAIN(TestScriptCall)
#include "tst_scriptcall.moc"
