#pragma once

#include <string>
#include <vector>

struct DBusConnection;

// The Kestrane already running in this session, reached with plain libdbus (no Qt is loaded): is
// its name owned on the session bus, and does it take the items a later launch was given.
class RunningInstance final {
public:
    enum class Delivery {
        Taken, // the running instance opened the items (or a new window, without items)
        NotRunning, // no session bus, or nobody owns the name (any more): start the application
        Refused, // it answered with an error, or not in time: the reason is in error()
    };

    // Connects to the session bus; without one, nothing is running.
    RunningInstance();
    ~RunningInstance();
    RunningInstance(const RunningInstance &) = delete;
    RunningInstance &operator=(const RunningInstance &) = delete;

    // Whether another Kestrane owns org.kestrane.Kestrane.
    bool isRunning() const;
    // Calls its OpenFiles with the paths, never starting one through the bus.
    Delivery handOver(const std::vector<std::string> &paths);
    const std::string &error() const { return m_error; }

private:
    DBusConnection *m_bus = nullptr;
    std::string m_error;
};
