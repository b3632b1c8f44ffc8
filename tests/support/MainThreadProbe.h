#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// A timer on the main thread that ticks every few milliseconds and keeps the longest gap between
// two ticks beyond the interval: how long the main thread was kept from its events.
class MainThreadProbe final : public QObject {
public:
    static constexpr int intervalMs = 5;

    MainThreadProbe();

    void start();
    void stop();
    // The longest stall seen, in milliseconds, and how many were longer than limitMs.
    qint64 longestStallMs() const { return m_longest; }
    int stallsOver(qint64 limitMs) const;

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    QList<qint64> m_stalls; // every gap past the interval, in milliseconds
};
