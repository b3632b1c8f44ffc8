#pragma once

#include "job/ScriptCommand.h"
#include "scripting/ScriptError.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <functional>

// A script command on D-Bus: the method call whose reply is delayed until the job resumes it.
// A command dropped unanswered (its job went away) answers "Process Cancelled", so no script
// waits for ever.
class DBusScriptCommand final : public ScriptCommand {
public:
    // A command with a text result answers none as an empty text; one without a result answers
    // with no value.
    enum class Result { Text, None };
    DBusScriptCommand(const QDBusMessage &call, QDBusConnection connection, QVariantMap arguments = {},
        Result result = Result::Text);
    ~DBusScriptCommand() override;
    Q_DISABLE_COPY_MOVE(DBusScriptCommand)

    // The reply is sent by hand when the command is resumed: nothing to mark here.
    void suspendExecution() override { }
    QVariant evaluatedArgument(const QString &key) const override { return m_arguments.value(key); }
    void setScriptErrorNumber(int number) override;
    void setScriptErrorString(const QString &text) override;
    void setScriptErrorOffendingObjectDescriptor(const QString &text) override;
    void resumeExecutionWithResult(const std::optional<QVariant> &result) override;

    // Runs once the reply has gone out (not when the command is dropped unanswered).
    void whenAnswered(std::function<void()> action) { m_whenAnswered = std::move(action); }

    bool isAnswered() const { return m_answered; }
    // The reply's single value for a result: a file reference as its path, text as it is.
    static QVariant replyValue(const std::optional<QVariant> &result);

private:
    void send(const QDBusMessage &reply);

    QDBusMessage m_call;
    QDBusConnection m_connection;
    QVariantMap m_arguments;
    Result m_result;
    std::optional<ScriptError> m_error;
    bool m_answered = false;
    std::function<void()> m_whenAnswered;
};
