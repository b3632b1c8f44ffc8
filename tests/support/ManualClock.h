#pragma once

#include "job/JobClock.h"

#include <QList>

#include <atomic>
#include <chrono>

// A job clock for tests: records every interval asked for and ends each wait at once, moving its
// own time on by the interval, so deadlines and retry rules are checked without waiting.
class ManualClock final : public JobClock {
public:
    void start(QTimer &timer, std::chrono::milliseconds interval) override
    {
        intervals.append(interval);
        m_elapsed += interval.count();
        timer.start(0);
    }
    std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_elapsed.load()));
    }
    // Moves time on without a wait (as if the machine had slept).
    void advance(std::chrono::milliseconds by) { m_elapsed += by.count(); }

    // Main thread.
    QList<std::chrono::milliseconds> intervals;

private:
    std::atomic<qint64> m_elapsed{0};
};
