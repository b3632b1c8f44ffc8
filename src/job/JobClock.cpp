#include "job/JobClock.h"

namespace {

class SystemClock final : public JobClock {
public:
    void start(QTimer &timer, std::chrono::milliseconds interval) override { timer.start(interval); }
};

} // namespace

JobClock &JobClock::system()
{
    static SystemClock clock;
    return clock;
}
