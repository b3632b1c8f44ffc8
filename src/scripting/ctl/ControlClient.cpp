/*
 * Sends one D-Bus method call at a time to a scripting object and turns the reply into a
 * CommandOutcome. Reading, writing, listing and invoking all go through call(), which blocks in a
 * local event loop until the reply or the deadline comes. Each caller first checks for a missing
 * reply and passes the failure on, then converts the reply's values with ValueText. Error replies
 * are sorted in failureOf into script errors, an unreachable service and other failures.
 */
#include "ControlClient.h"

#include "ValueText.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptError.h"
#include "scripting/ScriptValues.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

#include <climits>

namespace {
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The bus's answers that mean nobody (or nobody any more) serves Kestrane's name.
bool meansUnreachable(const QString &errorName)
{
    static const QStringList names = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
    };
    // The bus reports a service it could not start under several names with this prefix, such as
    // Spawn.ExecFailed, so the prefix is tested rather than each name.
    return names.contains(errorName)
        || errorName.startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn."));
}

CommandOutcome failureOf(const QDBusMessage &reply)
{
    // A script error is looked for first, since it carries its own number, text and object. Its
    // outcome keeps an empty message, so a printer must look at error before message.
    if (std::optional<ScriptError> error = ScriptError::fromDBus(reply)) {
        CommandOutcome outcome = CommandOutcome::failure(ExitStatus::Failed, {});
        outcome.error = std::move(error);
        return outcome;
    }
    // Both texts go in with one arg() call, so a "%1" inside the error message is not replaced in
    // its turn.
    const QString words = QStringLiteral("%1 (%2)").arg(reply.errorMessage(), reply.errorName());
    if (meansUnreachable(reply.errorName()))
        return CommandOutcome::failure(
            ExitStatus::Unreachable, QStringLiteral("Kestrane is not reachable: ") + words);
    return CommandOutcome::failure(ExitStatus::Failed, words);
}
} // namespace

ControlClient::ControlClient(QDBusConnection bus, std::optional<std::chrono::milliseconds> timeout)
    : m_bus(std::move(bus))
    , m_timeout(timeout)
{
}

// Waits in a nested event loop, so other events of this thread are still delivered meanwhile. On
// return either reply is set or failure says why not; failure means nothing while reply is set.
ControlClient::Answer ControlClient::call(
    const QString &path, const QString &interface, const QString &member, const QVariantList &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(ObjectPaths::serviceName, path, interface, member);
    message.setArguments(arguments);
    // The bus's own time-out is out of the way: the wait is bounded here, so a time-out is told
    // apart from a Kestrane that went away.
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(message, INT_MAX));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With no time-out the timer stays idle and the wait lasts until the call finishes, as a long
    // job needs.
    if (m_timeout)
        deadline.start(*m_timeout);
    if (!watcher.isFinished())
        loop.exec();
    // The watcher's state decides, not which signal ended the loop: a reply that arrives together
    // with the deadline still counts.
    if (!watcher.isFinished()) {
        const double seconds = double(m_timeout.value_or(std::chrono::milliseconds(0)).count()) / 1000;
        return {std::nullopt,
            CommandOutcome::failure(
                ExitStatus::TimedOut, QStringLiteral("no answer within %1 s").arg(seconds))};
    }
    const QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        return {std::nullopt, failureOf(reply)};
    return {reply, {}};
}

CommandOutcome ControlClient::get(const QString &path, const QString &interface, const QString &name) const
{
    const Answer answer = call(path, propertiesInterface, QStringLiteral("Get"), {interface, name});
    if (!answer.reply)
        return answer.failure;
    return CommandOutcome::success(ValueText::toJson(name, answer.reply->arguments().value(0)));
}

CommandOutcome ControlClient::set(
    const QString &path, const QString &interface, const QString &name, const QVariant &value) const
{
    // Set takes the value as a D-Bus variant. Without the QDBusVariant wrapper it would be sent as
    // its bare type, and the signature would not match.
    const QVariantList arguments{interface, name, QVariant::fromValue(QDBusVariant(value))};
    const Answer answer = call(path, propertiesInterface, QStringLiteral("Set"), arguments);
    return answer.reply ? CommandOutcome::success() : answer.failure;
}

CommandOutcome ControlClient::getAll(const QString &path, const QString &interface) const
{
    const bool isRecord = interface == ObjectPaths::applicationInterface;
    const Answer answer = isRecord ? call(path, interface, QStringLiteral("ScriptingProperties"))
                                   : call(path, propertiesInterface, QStringLiteral("GetAll"), {interface});
    if (!answer.reply)
        return answer.failure;
    CommandOutcome outcome = CommandOutcome::success();
    // Read in the order sent: the record's order is part of its meaning.
    for (const auto &[key, value] : ScriptValues::orderedEntries(answer.reply->arguments().value(0)))
        outcome.record.append({key, ValueText::toJson(key, value)});
    return outcome;
}

CommandOutcome ControlClient::invoke(
    const QString &path, const QString &interface, const QString &member, const QVariantList &arguments) const
{
    const Answer answer = call(path, interface, member, arguments);
    if (!answer.reply)
        return answer.failure;
    // Only the first reply value is used. A reply without values stays undefined, which prints no
    // line, whereas null would print "missing value".
    const QVariantList values = answer.reply->arguments();
    return CommandOutcome::success(values.isEmpty() ? QJsonValue(QJsonValue::Undefined)
                                                    : ValueText::toJson(member, values.constFirst()));
}
