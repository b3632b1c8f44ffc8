/*
 * Supplies the real-time clock and a blocking wait that sleeps in short slices so it can be
 * stopped early.
 */
#include "job/JobClock.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds stopCheckInterval{100};

class SystemClock final : public JobClock {
public:
    void start(QTimer &timer, std::chrono::milliseconds interval) override { timer.start(interval); }
};

} // namespace

void JobClock::pause(std::chrono::milliseconds interval, const std::function<bool()> &stop)
{
    const QDeadlineTimer deadline(interval);
    while (!deadline.hasExpired() && !(stop && stop())) {
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        // A 250 ms wait sleeps about 100, 100 and 50 ms; the 1 ms floor avoids a zero sleep when
        // the deadline passes just after the check.
        QThread::msleep(ulong(std::clamp(left, std::chrono::milliseconds(1), stopCheckInterval).count()));
    }
}

JobClock &JobClock::system()
{
    static SystemClock clock;
    return clock;
}
