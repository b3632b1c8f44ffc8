/*
 * Measures how long the event loop was held up, by comparing the time between a repeating timer's
 * ticks with its interval.
 */
#include "MainThreadProbe.h"

#include <algorithm>

MainThreadProbe::MainThreadProbe()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

void MainThreadProbe::start()
{
    m_longest = 0;
    m_stalls.clear();
    m_clock.start();
    m_last = 0;
    m_timer.start();
}

void MainThreadProbe::stop()
{
    // Counts a stall still under way, whose timeout has not been delivered yet.
    tick();
    m_timer.stop();
}

void MainThreadProbe::tick()
{
    const qint64 now = m_clock.elapsed();
    // With an interval of 10 ms, ticks 35 ms apart make a stall of 25.
    const qint64 stall = now - m_last - intervalMs;
    m_last = now;
    if (stall <= 0)
        return;
    m_stalls.append(stall);
    m_longest = std::max(m_longest, stall);
}

int MainThreadProbe::stallsOver(qint64 limitMs) const
{
    return static_cast<int>(
        std::count_if(m_stalls.begin(), m_stalls.end(), [limitMs](qint64 stall) { return stall > limitMs; }));
}
