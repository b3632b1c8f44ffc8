#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>

#include <functional>
#include <memory>

class QDBusServer;
class Responder;

// A private D-Bus connection between two ends of this process, so that values travel the wire
// and arrive as QtDBus demarshals them from a peer. The answering end runs on a thread of its
// own; the calling end blocks in QDBusConnection::call, as Kestrane's callers do.
class PeerBus final {
public:
    // What the answering end does with a call: reply to it (or not; the call then times out).
    using Handler = std::function<void(const QDBusMessage &call, const QDBusConnection &connection)>;

    static constexpr int callTimeoutMs = 10000;
    inline static const QString objectPath = QStringLiteral("/org/kestrane/Fuzz");
    inline static const QString interfaceName = QStringLiteral("org.kestrane.Fuzz");

    // Needs a QCoreApplication.
    explicit PeerBus(Handler handler);
    ~PeerBus();
    Q_DISABLE_COPY_MOVE(PeerBus)

    // A method call to the answering end, and the reply as the calling end read it.
    QDBusMessage call(const QString &member, const QVariantList &arguments) const;

private:
    std::unique_ptr<QDBusServer> m_server;
    QThread m_answeringThread;
    std::unique_ptr<Responder> m_responder;
    QDBusConnection m_caller;
    QDBusConnection m_answerer;
};
