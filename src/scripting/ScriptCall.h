#pragma once

#include "scripting/ScriptError.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class DBusScriptCommand;

// One method call a script sent: its arguments, and its answer, given at once or handed to a
// job as a suspended command. Every call is answered exactly once.
class ScriptCall final {
public:
    ScriptCall(const QDBusMessage &message, QDBusConnection connection);
    ~ScriptCall();
    Q_DISABLE_COPY_MOVE(ScriptCall)

    const QDBusMessage &message() const { return m_message; }
    const QDBusConnection &connection() const { return m_connection; }
    QString member() const { return m_message.member(); }
    QVariant argument(int index) const { return m_message.arguments().value(index); }
    // An a{sv} argument (absent keys are left out); empty when the argument is anything else.
    QVariantMap options(int index) const;

    void reply(const QVariantList &values = {});
    void reply(const QVariant &value) { reply(QVariantList{value}); }
    void fail(const ScriptError &error);
    // The standard D-Bus errors (unknown method, bad arguments, access denied).
    void failWith(const QString &name, const QString &text);
    // The call as a command the job answers later; the call itself is then answered.
    std::shared_ptr<DBusScriptCommand> suspend(QVariantMap arguments, bool answersText = true);
    bool isAnswered() const { return m_answered; }

private:
    void send(const QDBusMessage &reply);

    QDBusMessage m_message;
    QDBusConnection m_connection;
    bool m_answered = false;
};
