#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

// What a job's waits are timed by. The polling timer and every retry wait are started through it,
// so a test can see each interval asked for and end a wait at once instead of sitting it out. The
// timers stay the job's own; the clock only starts them.
class JobClock {
public:
    virtual ~JobClock() = default;
    // Main thread: starts the one-shot timer to fire after interval.
    virtual void start(QTimer &timer, std::chrono::milliseconds interval) = 0;
    // Background thread: blocks for interval, or until stop() says so (asked every tenth of a
    // second). The waits between retries of a request the job is blocked on go through here.
    virtual void pause(std::chrono::milliseconds interval, const std::function<bool()> &stop);
    // Any thread: the time deadlines are measured on (monotonic; the steady clock by default).
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }

    // The real passing of time.
    static JobClock &system();
};
