#pragma once

#include "scripting/ApplicationHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QSet>
#include <QVariantMap>

#include <sys/types.h>
#include <unistd.h>

class ApplicationContext;
class MainWinController;
class ScriptCall;

// The scripting objects on the session bus: the application at /org/kestrane/Kestrane, its
// documents and windows below it. Served as one tree, so a document's object exists exactly as
// long as its job, and every property access can be refused with the script's own error (Qt's
// property handling of exported objects cannot answer a Set with an error of ours).
//
// Only the user who owns the session may command the application: every call from another Unix
// user is refused.
//
// While the application is launching (ApplicationContext::isLaunching: the identities and altool's
// version are still being read), calls wait and are answered in the order they came once the
// launch has ended, so a script that calls at once sees what the launch found. A call still
// waiting when the service goes is answered with the busy refusal.
class ScriptingService final : public QDBusVirtualObject {
    Q_OBJECT

public:
    ScriptingService(ApplicationContext &context, ApplicationHost host,
        const QDBusConnection &bus = QDBusConnection::sessionBus(), uid_t ownerUid = ::getuid(),
        QObject *parent = nullptr);
    ~ScriptingService() override;

    // Serves the tree at the application's path (before the name is claimed).
    bool registerObjects();
    void unregisterObjects();

    // The calls waiting for the launch to end.
    qsizetype waitingCalls() const { return m_held.size(); }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

public slots:
    // Announces AEAppStatus to scripts watching the application's properties.
    void applicationStatusChanged();

private:
    struct Target;
    struct HeldCall {
        QDBusMessage message;
        QDBusConnection connection;
    };
    // The caller's check, the object and signature, then the call itself.
    void answer(const QDBusMessage &message, const QDBusConnection &connection);
    void answerHeldCalls();
    Target resolve(const QString &path) const;
    bool callerAllowed(const QDBusMessage &message, const QDBusConnection &connection);
    void handleProperties(ScriptCall &call, const Target &target);
    void dispatch(ScriptCall &call, const Target &target);
    void watchDocuments();
    void announce(const QString &path, const QString &interface, const QVariantMap &changed);
    void announceDocumentStatus(MainWinController *document);

    ApplicationContext &m_context;
    ApplicationHost m_host;
    QDBusConnection m_bus;
    uid_t m_ownerUid;
    bool m_registered = false;
    QHash<QString, uid_t> m_callerUids; // unique names are never reused on a bus
    QSet<MainWinController *> m_watched;
    QList<HeldCall> m_held; // in the order they came
};
