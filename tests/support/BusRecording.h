#pragma once

#include <QByteArray>
#include <QProcess>

// Everything said on the session bus, as dbus-monitor prints it, from waitUntilRecording() on.
class BusRecording final {
public:
    BusRecording();
    ~BusRecording();
    BusRecording(const BusRecording &) = delete;
    BusRecording &operator=(const BusRecording &) = delete;

    // Whether dbus-monitor is installed at all.
    static bool isAvailable();
    // A monitor loses its names as it starts monitoring; from then on it sees every message.
    bool waitUntilRecording();
    // What it printed so far.
    QByteArray text();

private:
    QProcess m_process;
    QByteArray m_output;
};
