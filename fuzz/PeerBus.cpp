/*
 * Sets up two ends of a D-Bus peer connection inside one process and sends method calls from one
 * to the other. The constructor runs on the main thread and returns only after a first call has
 * been answered. From then on call() blocks its caller while the handler runs on the answering
 * thread, so state the two share needs a lock.
 */
#include "PeerBus.h"

#include <QCoreApplication>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>

#include <cstdio>
#include <cstdlib>

class Responder final : public QDBusVirtualObject {
public:
    explicit Responder(PeerBus::Handler handler)
        : m_handler(std::move(handler))
    {
    }
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        m_handler(message, connection);
        // True tells QtDBus the message is dealt with, so it sends no error reply of its own; a
        // handler that stays silent leaves the caller waiting out callTimeoutMs.
        return true;
    }

private:
    PeerBus::Handler m_handler;
};

namespace {

[[noreturn]] void giveUp(const char *why)
{
    std::fprintf(stderr, "PeerBus: %s\n", why);
    std::abort();
}

} // namespace

PeerBus::PeerBus(Handler handler)
    : m_server(std::make_unique<QDBusServer>())
    , m_responder(std::make_unique<Responder>(std::move(handler)))
    , m_caller(QStringLiteral("none"))
    , m_answerer(QStringLiteral("none"))
{
    if (!m_server->isConnected())
        giveUp("no server could listen");
    bool answering = false;
    QObject::connect(m_server.get(), &QDBusServer::newConnection, [&](const QDBusConnection &connection) {
        m_answerer = connection;
        answering = true;
    });
    m_caller = QDBusConnection::connectToPeer(m_server->address(), QStringLiteral("fuzz-caller"));
    const QDeadlineTimer deadline(callTimeoutMs);
    // The new connection is announced through this thread's event loop, so blocking here without
    // processing events would never set answering.
    while (!answering && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!m_caller.isConnected() || !answering)
        giveUp("the peers did not connect");
    m_answeringThread.start();
    // Calls are delivered in the object's thread; left on the main one, they would wait behind the
    // very call() that blocks it.
    m_responder->moveToThread(&m_answeringThread);
    if (!m_answerer.registerVirtualObject(objectPath, m_responder.get()))
        giveUp("the answering object could not be registered");
    // QtDBus lets the answering end read only once the main thread has seen its new connection,
    // so the first call waits with the main thread's events running.
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(QString(), objectPath, interfaceName, QStringLiteral("Ping"));
    // Ping reaches the handler like any other call, and an error reply also aborts, so a handler
    // must be ready to reply normally before the constructor returns.
    if (m_caller.call(ping, QDBus::BlockWithGui, callTimeoutMs).type() != QDBusMessage::ReplyMessage)
        giveUp("the answering end never answered");
}

PeerBus::~PeerBus()
{
    m_answerer.unregisterObject(objectPath);
    QDBusConnection::disconnectFromPeer(m_caller.name());
    m_answeringThread.quit();
    // A QThread must have finished before it is destroyed, and the responder is destroyed before
    // it.
    m_answeringThread.wait();
}

QDBusMessage PeerBus::call(const QString &member, const QVariantList &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString(), objectPath, interfaceName, member);
    message.setArguments(arguments);
    return m_caller.call(message, QDBus::Block, callTimeoutMs);
}
