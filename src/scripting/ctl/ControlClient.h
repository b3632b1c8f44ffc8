#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

// kestranectl's side of the bus: one call to a scripting object, waiting as long as the job
// takes (a command's reply is its wait), and the answer printed the shell's way.
class ControlClient final {
public:
    explicit ControlClient(QDBusConnection bus);

    // Calls member on the object; prints a failure ("error NUMBER: TEXT", "from: TEXT") on standard
    // error and answers absent.
    std::optional<QDBusMessage> call(const QString &path, const QString &interface, const QString &member,
        const QVariantList &arguments = {}) const;

    // The commands. Each answers the process's exit status.
    int get(const QString &path, const QString &interface, const QString &name) const;
    int set(
        const QString &path, const QString &interface, const QString &name, const QStringList &words) const;
    int getAll(const QString &path, const QString &interface) const;
    int printResult(const QString &path, const QString &interface, const QString &member,
        const QVariantList &arguments) const;

private:
    QDBusConnection m_bus;
};
