#pragma once

#include "platform/Result.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

class ScriptingService;

// One Kestrane per session: the first instance owns the bus name and serves the scripting objects,
// whose OpenFiles receives the items later launches are given; a later launch hands its items
// over and ends.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    static const QString serviceName; // "org.kestrane.Kestrane"
    static const QString objectPath; // "/org/kestrane/Kestrane"
    static const QString interfaceName; // "org.kestrane.Kestrane.Application"

    enum class Role {
        Primary, // owns the name: this instance runs the application
        Secondary, // another instance owns it: hand the items over
        Standalone, // no session bus: run without one
    };

    explicit SingleInstance(
        const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Serves the scripting objects and tries to own the name; they are withdrawn again when
    // another instance owns it.
    Role claim(ScriptingService &objects);

    // Whether another instance owns the name already: a later launch asks this before it builds
    // anything of the application, so handing items over costs little more than the call.
    bool isRunningElsewhere() const;

    // Sends the items to the running instance; the bus's reason when that failed.
    Result<void> sendToRunningInstance(const QStringList &paths) const;

    // Absolute paths for the items of a command line (paths or file URLs, relative to the
    // current folder).
    static QStringList absolutePaths(const QStringList &items);

private:
    QDBusConnection m_bus;
};
