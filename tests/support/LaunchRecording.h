#pragma once

#include "tasks/LaunchObserver.h"

#include <QByteArray>
#include <QList>
#include <QMutex>

// Records the argument list and environment of every child the runner starts while it lives
// (one at a time per process).
class LaunchRecording final : public LaunchObserver {
public:
    struct Launch {
        QByteArray executable;
        QList<QByteArray> arguments;
        QList<QByteArray> environment;
    };

    LaunchRecording();
    ~LaunchRecording() override;
    LaunchRecording(const LaunchRecording &) = delete;
    LaunchRecording &operator=(const LaunchRecording &) = delete;

    void launched(const QByteArray &executable, const QList<QByteArray> &arguments,
        const QList<QByteArray> &environment) override;

    QList<Launch> launches() const;
    // The program names (argv[0]) in the order started.
    QList<QByteArray> programs() const;
    // Every argument and environment entry of every launch, one per line, for searching.
    QByteArray text() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<Launch> m_launches;
};
