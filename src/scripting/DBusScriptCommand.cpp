/*
 * Sends the delayed reply to a script's D-Bus call. A job may record error details first and then
 * resumes the command, which picks between an error reply and a result. Both ways, and the
 * destructor's, end in send(), which lets one reply through.
 */
#include "scripting/DBusScriptCommand.h"

#include <QUrl>

#include <utility>

namespace {
const QString droppedText = QStringLiteral("The job ended without answering.");
}

DBusScriptCommand::DBusScriptCommand(
    const QDBusMessage &call, QDBusConnection connection, QVariantMap arguments, Result result)
    : m_call(call)
    , m_connection(std::move(connection))
    , m_arguments(std::move(arguments))
    , m_result(result)
{
}

DBusScriptCommand::~DBusScriptCommand()
{
    // Covers a command whose last owner lets go before it was resumed.
    if (!m_answered)
        send(ScriptError::processCancelled(droppedText).errorReply(m_call));
}

void DBusScriptCommand::setScriptErrorNumber(int number)
{
    if (!m_error)
        m_error.emplace();
    m_error->number = number;
}

void DBusScriptCommand::setScriptErrorString(const QString &text)
{
    if (!m_error)
        m_error.emplace();
    m_error->text = text;
}

void DBusScriptCommand::setScriptErrorOffendingObjectDescriptor(const QString &text)
{
    if (!m_error)
        m_error.emplace();
    m_error->offendingObject = text;
}

void DBusScriptCommand::resumeExecutionWithResult(const std::optional<QVariant> &result)
{
    // An error text without a nonzero number does not make the reply an error.
    if (m_error && m_error->number != 0) {
        send(m_error->errorReply(m_call));
        return;
    }
    send(m_result == Result::None ? m_call.createReply() : m_call.createReply(replyValue(result)));
}

QVariant DBusScriptCommand::replyValue(const std::optional<QVariant> &result)
{
    if (!result || !result->isValid())
        return QString();
    if (result->metaType() == QMetaType::fromType<QUrl>())
        return result->toUrl().toLocalFile();
    return result->toString();
}

void DBusScriptCommand::send(const QDBusMessage &reply)
{
    if (m_answered)
        return;
    // Set before sending, so a second answer is ignored.
    m_answered = true;
    if (m_call.isReplyRequired())
        m_connection.send(reply);
    // Emptied before it runs, so the action runs once at most.
    if (m_whenAnswered)
        std::exchange(m_whenAnswered, nullptr)();
}
