#pragma once

#include "job/JobClock.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <chrono>

// A job clock for tests: every interval asked for is recorded, and every wait ends at once (a
// timer fires on the next turn of the event loop, a pause returns), so rules of time are checked
// by the intervals they ask for, never by waiting them out.
class ManualClock final : public JobClock {
public:
    void start(QTimer &timer, std::chrono::milliseconds interval) override
    {
        record(m_timers, interval);
        timer.start(0);
    }
    void pause(std::chrono::milliseconds interval, const std::function<bool()> &) override
    {
        record(m_pauses, interval);
    }

    QList<std::chrono::milliseconds> timers() const { return copy(m_timers); }
    QList<std::chrono::milliseconds> pauses() const { return copy(m_pauses); }

private:
    void record(QList<std::chrono::milliseconds> &list, std::chrono::milliseconds interval)
    {
        QMutexLocker locker(&m_mutex);
        list.append(interval);
    }
    QList<std::chrono::milliseconds> copy(const QList<std::chrono::milliseconds> &list) const
    {
        QMutexLocker locker(&m_mutex);
        return list;
    }

    mutable QMutex m_mutex;
    QList<std::chrono::milliseconds> m_timers;
    QList<std::chrono::milliseconds> m_pauses;
};
