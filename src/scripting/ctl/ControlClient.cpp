#include "ControlClient.h"

#include "ValueText.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptError.h"
#include "scripting/ScriptValues.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <climits>
#include <cstdio>

namespace {
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

void printLines(const QStringList &lines)
{
    for (const QString &line : lines)
        std::fprintf(stdout, "%s\n", qPrintable(line));
}

void printFailure(const QDBusMessage &reply)
{
    if (const std::optional<ScriptError> error = ScriptError::fromDBus(reply)) {
        std::fprintf(stderr, "error %d: %s\n", error->number, qPrintable(error->text));
        if (error->offendingObject)
            std::fprintf(stderr, "from: %s\n", qPrintable(*error->offendingObject));
        return;
    }
    std::fprintf(stderr, "error: %s (%s)\n", qPrintable(reply.errorMessage()), qPrintable(reply.errorName()));
}
} // namespace

ControlClient::ControlClient(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

std::optional<QDBusMessage> ControlClient::call(
    const QString &path, const QString &interface, const QString &member, const QVariantList &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(ObjectPaths::serviceName, path, interface, member);
    message.setArguments(arguments);
    // A job's reply may take many minutes: no time-out.
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, INT_MAX);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        printFailure(reply);
        return std::nullopt;
    }
    return reply;
}

int ControlClient::get(const QString &path, const QString &interface, const QString &name) const
{
    const std::optional<QDBusMessage> reply =
        call(path, propertiesInterface, QStringLiteral("Get"), {interface, name});
    if (!reply)
        return 1;
    printLines(ValueText::format(name, reply->arguments().value(0)));
    return 0;
}

int ControlClient::set(
    const QString &path, const QString &interface, const QString &name, const QStringList &words) const
{
    const QString type = ValueText::propertyTypes(interface).value(name);
    if (type.isEmpty()) {
        std::fprintf(stderr, "error: no such property: %s\n", qPrintable(name));
        return 1;
    }
    QString reason;
    const std::optional<QVariant> value = ValueText::parse(type, words, &reason);
    if (!value) {
        std::fprintf(stderr, "error: %s\n", qPrintable(reason));
        return 1;
    }
    const QVariantList arguments{interface, name, QVariant::fromValue(QDBusVariant(*value))};
    return call(path, propertiesInterface, QStringLiteral("Set"), arguments) ? 0 : 1;
}

int ControlClient::getAll(const QString &path, const QString &interface) const
{
    const bool isRecord = interface == ObjectPaths::applicationInterface;
    const std::optional<QDBusMessage> reply = isRecord
        ? call(path, interface, QStringLiteral("ScriptingProperties"))
        : call(path, propertiesInterface, QStringLiteral("GetAll"), {interface});
    if (!reply)
        return 1;
    // Read in the order sent: the record's order is part of its meaning.
    for (const auto &[key, value] : ScriptValues::orderedEntries(reply->arguments().value(0)))
        std::fprintf(stdout, "%s: %s\n", qPrintable(key),
            qPrintable(ValueText::format(key, value).join(QStringLiteral(", "))));
    return 0;
}

int ControlClient::printResult(
    const QString &path, const QString &interface, const QString &member, const QVariantList &arguments) const
{
    const std::optional<QDBusMessage> reply = call(path, interface, member, arguments);
    if (!reply)
        return 1;
    for (const QVariant &value : reply->arguments()) {
        const QStringList lines = ValueText::format(member, value);
        if (!(lines.size() == 1 && lines.constFirst().isEmpty()))
            printLines(lines);
    }
    return 0;
}
