#pragma once

#include "CommandOutcome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <optional>

// kestranectl's side of the bus: one call to a scripting object, waiting at most the time-out
// (none: as long as the job takes), its answer as an outcome.
class ControlClient final {
public:
    // How long a command other than a job waits when no --timeout is given.
    static constexpr std::chrono::seconds defaultTimeout{25};

    ControlClient(QDBusConnection bus, std::optional<std::chrono::milliseconds> timeout);

    // The reply to a call, or the outcome that ends the command (an error, no answer in time,
    // Kestrane not reachable).
    struct Answer {
        std::optional<QDBusMessage> reply;
        CommandOutcome failure;
    };
    Answer call(const QString &path, const QString &interface, const QString &member,
        const QVariantList &arguments = {}) const;

    CommandOutcome get(const QString &path, const QString &interface, const QString &name) const;
    CommandOutcome set(
        const QString &path, const QString &interface, const QString &name, const QVariant &value) const;
    CommandOutcome getAll(const QString &path, const QString &interface) const;
    // A method's reply values as its result (one value as it is, none as null).
    CommandOutcome invoke(const QString &path, const QString &interface, const QString &member,
        const QVariantList &arguments) const;

private:
    QDBusConnection m_bus;
    std::optional<std::chrono::milliseconds> m_timeout;
};
