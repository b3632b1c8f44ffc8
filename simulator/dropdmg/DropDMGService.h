#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>

#include <functional>

// DropDMG's scripting interface on the session bus (com.c_command.DropDMG at
// /com/c_command/DropDMG): the names of the saved configurations, making an image from an item
// by a configuration, and a signal when the configurations change. The scenario in force can
// hold every answer back (a delay) or make creating fail.
class DropDMGService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.c_command.DropDMG")

public:
    static constexpr const char *ServiceName = "com.c-command.DropDMG";
    static constexpr const char *ObjectPath = "/com/c_command/DropDMG";

    explicit DropDMGService(QObject *parent = nullptr);

public slots:
    Q_SCRIPTABLE QStringList ConfigurationNames();
    Q_SCRIPTABLE QString CreateFrom(const QString &path, const QString &configuration);

signals:
    Q_SCRIPTABLE void ConfigurationsChanged();

private:
    // Sends the reply made by answer now, or after the scenario's delay.
    void replyLater(double delaySeconds, std::function<QDBusMessage(const QDBusMessage &call)> answer);
    void watchConfigurations();

    QFileSystemWatcher m_watcher;
};
