#pragma once

#include "platform/Result.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class ApplicationContext;
class QDBusMessage;

// DropDMG's disk-image configuration names, kept in the application context: read from its
// configuration files, or asked of the running DropDMG on the session bus, and refreshed when
// DropDMG announces a change. Every problem ends in one of the two placeholder lists with
// hasDropDMG false; nothing is reported to the user. Main thread.
class DropDMGConfigurations final : public QObject {
    Q_OBJECT

public:
    static const QString bundleIdentifier; // "com.c-command.DropDMG", also its bus name
    static const QString objectPath; // "/com/c_command/DropDMG"
    static const QString interfaceName; // "com.c_command.DropDMG"
    static const QString namesMethod; // "ConfigurationNames"
    static const QString changedSignal; // "ConfigurationsChanged"
    static const QString noneFound; // "None found"
    static const QString notApplicable; // "Not applicable"
    static constexpr int scriptTimeoutMs = 3000;
    // Signals arriving within this time of the first one lead to a single query.
    static constexpr int changeCoalescingMs = 250;

    explicit DropDMGConfigurations(ApplicationContext &context,
        const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DropDMGConfigurations() override;

    // Launch: running DropDMG is asked; an installed one's files are read; else "Not applicable".
    void checkForDropDMG();
    void loadDropDMGConfigNames();
    void loadDropDMGConfigNamesViaScript();

    // Subscribes to DropDMG's change signal; false when the bus refused the subscription.
    bool startListening();
    void stopListening();

    // The user's DropDMG configuration folder (the data folder + "DropDMG/Configurations").
    static QString configurationsFolder();
    // The names of the visible "*.plist" entries of folder, or why it cannot be listed.
    static Result<QStringList> namesInFolder(const QString &folder);
    // The names the DropDMG peer answers within the time-out, or why there are none.
    static Result<QStringList> namesFromPeer(const QDBusConnection &bus, int timeoutMs = scriptTimeoutMs);
    // The names in a ConfigurationNames reply ("as", or "av" whose text-like elements count);
    // absent for an error or a reply of another form.
    static std::optional<QStringList> namesInReply(const QDBusMessage &reply);
    // The file browser's ordering: case-insensitive, numbers by value.
    static QStringList sortedNames(QStringList names);

private slots:
    // QtDBus delivers signals only to named slots.
    void dropDMGConfigChange(const QDBusMessage &message);

private:
    // The names found, else the placeholder (the reason goes to the job layer's debug log).
    void applyNames(const Result<QStringList> &names);
    bool isFromNameOwner(const QDBusMessage &message) const;

    ApplicationContext &m_context;
    QDBusConnection m_bus;
    QTimer m_coalescing;
    bool m_listening = false;
};
