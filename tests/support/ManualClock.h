#pragma once

#include "job/JobClock.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>

// A job clock for tests: every interval asked for is recorded, and every wait ends at once (a
// timer fires on the next turn of the event loop, a pause returns), moving the clock's own time on
// by the interval, so deadlines and rules of time are checked by the intervals they ask for, never
// by waiting them out. While held, a timer is recorded but not ended until release(), so a test
// can act while the job waits. A benchmark that wants a little time between passes sets endsAfter.
class ManualClock final : public JobClock {
public:
    void start(QTimer &timer, std::chrono::milliseconds interval) override
    {
        record(m_timers, interval);
        // The job's own timer type may round to whole seconds; the ended wait must not.
        timer.setTimerType(Qt::PreciseTimer);
        if (m_holding) {
            m_held = &timer;
            return;
        }
        timer.start(endsAfter);
    }
    void pause(std::chrono::milliseconds interval, const std::function<bool()> &stop) override
    {
        record(m_pauses, interval);
        // A pause that waits for something outside (a program taking its bus name) waits for it
        // for real, within its interval, when the test says so.
        if (!pausesWaitForTheirEvent || !stop)
            return;
        QDeadlineTimer deadline(interval);
        while (!stop() && !deadline.hasExpired())
            QThread::msleep(10);
    }
    std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_elapsed.load()));
    }
    // Moves time on without a wait (as if the machine had slept).
    void advance(std::chrono::milliseconds by) { m_elapsed += by.count(); }

    // The timers' intervals, in the order asked for.
    QList<std::chrono::milliseconds> timers() const { return copy(m_timers); }
    // The same, in seconds.
    QList<double> timerSeconds() const
    {
        QList<double> seconds;
        for (const std::chrono::milliseconds interval : timers())
            seconds.append(std::chrono::duration<double>(interval).count());
        return seconds;
    }
    // The pauses of background work between retries.
    QList<std::chrono::milliseconds> pauses() const { return copy(m_pauses); }

    // Main thread. Timers from now on are held until release().
    void hold() { m_holding = true; }
    // A held timer is there (it still stands).
    bool isHoldingAWait() const { return m_held != nullptr; }
    // Ends the held timer, and timers end at once again.
    void release()
    {
        m_holding = false;
        if (m_held)
            m_held->start(endsAfter);
        m_held = nullptr;
    }

    std::chrono::milliseconds endsAfter{0};
    // Pauses end when their stop condition holds (or their interval has passed), not at once.
    std::atomic<bool> pausesWaitForTheirEvent{false};

private:
    void record(QList<std::chrono::milliseconds> &list, std::chrono::milliseconds interval)
    {
        QMutexLocker locker(&m_mutex);
        list.append(interval);
        m_elapsed += interval.count();
    }
    QList<std::chrono::milliseconds> copy(const QList<std::chrono::milliseconds> &list) const
    {
        QMutexLocker locker(&m_mutex);
        return list;
    }

    mutable QMutex m_mutex;
    QList<std::chrono::milliseconds> m_timers;
    QList<std::chrono::milliseconds> m_pauses;
    std::atomic<qint64> m_elapsed{0};
    bool m_holding = false;
    QPointer<QTimer> m_held;
};
