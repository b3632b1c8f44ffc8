/*
 * Finds the unique bus name of DropDMG's owner, trying the cheapest way first: an owner already
 * there, then a start by the bus, then a launch of the program itself. Each step runs only when
 * the one before gave no owner. A refusal by the bus is not yet a failure; its text is kept for
 * the message in case the launch fails too.
 */
#include "job/DropDMGStart.h"

#include "job/DropDMGConfigurations.h"
#include "job/JobClock.h"
#include "job/ToolDiscovery.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <optional>

namespace {

std::optional<QString> currentOwner(const QDBusConnection &bus)
{
    // The bus interface is used unchecked; ownerStartingIfNeeded makes sure it exists before the
    // first call.
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(DropDMGConfigurations::bundleIdentifier);
    if (!owner.isValid() || owner.value().isEmpty())
        return std::nullopt;
    return owner.value();
}

// The bus starts the service it has a file for and answers once the name is owned; the bus's
// refusal otherwise (no such service, or it failed to start).
std::optional<QString> activationRefusal(const QDBusConnection &bus)
{
    QDBusMessage start = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("StartServiceByName"));
    start << DropDMGConfigurations::bundleIdentifier << uint(0);
    const QDBusMessage reply = bus.call(start, QDBus::Block, int(DropDMGStart::nameWaitBound.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return std::nullopt;
    // Some errors carry no message, and the error's name then stands in for it.
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

} // namespace

namespace DropDMGStart {

Result<QString> ownerStartingIfNeeded(const QDBusConnection &bus, JobClock &clock)
{
    if (!bus.isConnected() || !bus.interface())
        return Result<QString>::failure(QStringLiteral("there is no session bus to reach DropDMG on."));
    if (const std::optional<QString> owner = currentOwner(bus))
        return *owner;
    const std::optional<QString> refusal = activationRefusal(bus);
    // The reply to a start does not say who owns the name, so it is looked up again. An owner that
    // has gone by then leads on to the launch.
    if (!refusal) {
        if (const std::optional<QString> owner = currentOwner(bus))
            return *owner;
    }
    if (!ToolDiscovery::launchApplication(DropDMGConfigurations::bundleIdentifier))
        return Result<QString>::failure(QStringLiteral("DropDMG could not be started: %1")
                                            .arg(refusal.value_or(QStringLiteral("it ended at once."))));
    // Asked again until it answers or the bound has passed, and once more at the end.
    std::optional<QString> owner;
    // The condition stores what it finds, so a wait that succeeds leaves the answer in owner.
    clock.pause(nameWaitBound, [&] { return (owner = currentOwner(bus)).has_value(); });
    if (!owner)
        owner = currentOwner(bus);
    if (owner)
        return *owner;
    // The bound is given to the user in whole seconds: 30000 ms reads as 30.
    return Result<QString>::failure(
        QStringLiteral("DropDMG was started but did not take its name on the bus "
                       "within %1 seconds.")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(nameWaitBound).count()));
}

} // namespace DropDMGStart
