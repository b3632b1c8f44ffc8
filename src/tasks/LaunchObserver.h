#pragma once

#include <QByteArray>
#include <QList>

// Told of every child a ChildProcess starts, with the argument list and the environment it really
// gets. None is installed in the application; a test installs one to see what reaches its tools.
// launched() is called on the thread that starts the child, before the start, so it must be
// thread-safe and must not start children itself.
class LaunchObserver {
public:
    virtual ~LaunchObserver() = default;
    virtual void launched(const QByteArray &executable, const QList<QByteArray> &arguments,
        const QList<QByteArray> &environment) = 0;

    // The observer in force (none: nullptr), replaced whole; the caller keeps it alive until it
    // is removed again and no child is being started.
    static void install(LaunchObserver *observer);
    static LaunchObserver *installed();
};
