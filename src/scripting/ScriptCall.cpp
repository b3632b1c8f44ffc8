/*
 * Wraps one incoming D-Bus call so that it gets a single answer. The reply and fail methods all
 * end in send, which lets only the first answer through; suspend instead passes the duty to answer
 * on to a command that outlives this object.
 */
#include "scripting/ScriptCall.h"

#include "scripting/DBusScriptCommand.h"

#include <QDBusArgument>
#include <QDBusVariant>

ScriptCall::ScriptCall(const QDBusMessage &message, QDBusConnection connection)
    : m_message(message)
    , m_connection(std::move(connection))
{
}

ScriptCall::~ScriptCall()
{
    // A handler that forgot to answer still leaves the script with a reply.
    if (!m_answered)
        reply();
}

QVariantMap ScriptCall::options(int index) const
{
    const QVariant value = argument(index);
    if (value.metaType() == QMetaType::fromType<QVariantMap>())
        return value.toMap();
    // An argument Qt has not demarshalled itself arrives as a QDBusArgument; a plain text or
    // number yields no options.
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return {};
    // Demarshalling a map from anything else (a structure, another kind of array) reads past
    // what libdbus holds and crashes.
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sv}"))
        return {};
    QVariantMap options;
    argument >> options;
    // Values still wrapped in a QDBusVariant are unwrapped, so callers can test the plain type.
    for (QVariant &each : options) {
        if (each.metaType() == QMetaType::fromType<QDBusVariant>())
            each = each.value<QDBusVariant>().variant();
    }
    return options;
}

void ScriptCall::reply(const QVariantList &values)
{
    QDBusMessage answer = m_message.createReply();
    answer.setArguments(values);
    send(answer);
}

void ScriptCall::fail(const ScriptError &error)
{
    send(error.errorReply(m_message));
}

void ScriptCall::failWith(const QString &name, const QString &text)
{
    send(errorReplyWithText(m_message, name, text));
}

std::shared_ptr<DBusScriptCommand> ScriptCall::suspend(QVariantMap arguments, bool answersText)
{
    // Set without sending anything, so the destructor does not send an empty reply ahead of the
    // job's.
    m_answered = true;
    auto command = std::make_shared<DBusScriptCommand>(m_message, m_connection, std::move(arguments),
        answersText ? DBusScriptCommand::Result::Text : DBusScriptCommand::Result::None);
    command->suspendExecution();
    return command;
}

void ScriptCall::send(const QDBusMessage &reply)
{
    if (m_answered)
        return;
    // Counts as answered even when the caller asked for no reply.
    m_answered = true;
    if (m_message.isReplyRequired())
        m_connection.send(reply);
}
