#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

// One child process, started with vfork and exec on Linux (posix_spawn elsewhere): no shell, no
// search of PATH, standard input from /dev/null (a tool that prompts gets end of file instead of
// waiting on our terminal) or from a few bytes given with the launch, no descriptor of ours besides the pipes
// it is given, and on Linux a parent-death signal (SIGKILL), so a child never outlives us, even when we are
// killed outright. Its standard output, and its standard error unless that is inherited, go to non-blocking
// pipes that are read with poll while it runs, so a child that writes much to either stream never blocks on a
// full pipe.
class ChildProcess final {
public:
    using Clock = std::chrono::steady_clock;
    enum class ErrorStream { Captured, Inherited };

    // After the exit the pipes are read until both reach end of file, but no longer than this: a
    // grandchild that keeps a pipe open must not hold up the caller.
    static constexpr std::chrono::milliseconds collectAfterExitBound{150};
    // Reported when the exit status was lost (the child was reaped by someone else).
    static constexpr int unknownStatus = -1;

    struct Launch {
        QByteArray executable; // the file to run
        QList<QByteArray> arguments; // argv, argv[0] included
        ErrorStream errorStream = ErrorStream::Captured;
        std::optional<QList<QByteArray>> environment; // "NAME=value" entries; absent: ours
        // What the child reads on its standard input before end of file (a secret a tool asks
        // for, never put on its argument list); absent: /dev/null. At most largestInput bytes.
        std::optional<QByteArray> standardInput;
    };
    // Written whole into the pipe before the child starts, so it must fit a pipe's buffer.
    static constexpr qsizetype largestInput = 4096;

    // Collected bytes are appended to the sinks, which must outlive this object.
    ChildProcess(QByteArray &outputSink, QByteArray &errorSink);
    // Reaps a child that was started and not yet reaped (waiting for it), so none is left a zombie.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts the child: 0, or the errno value of the launch failure.
    int start(const Launch &launch);
    pid_t pid() const { return m_pid; }

    // Reads the pipes while the child runs, then after its exit within collectAfterExitBound.
    // The child has exited on return but is not reaped yet (its pid stays reserved).
    void collect();
    // Asks the child to end (SIGTERM); collect() kills it (SIGKILL) when it still runs after the
    // grace period. May be called from another thread while collect() runs, but only while the
    // child cannot have been reaped: the caller serialises it with reap(). A second call never
    // moves the kill later.
    void terminate(std::chrono::milliseconds grace);
    // Reads the pipes until both are at end of file, the deadline passes or done() holds.
    void collectUntil(Clock::time_point deadline, const std::function<bool()> &done = {});
    bool outputAtEnd() const { return m_output.fd < 0; }

    // The exit status, or the number of the signal that ended the child; valid after collect().
    int terminationStatus() const { return m_terminationStatus; }
    // Collects the exited child's process entry.
    void reap();

private:
    struct Pipe {
        int fd = -1;
        QByteArray *sink = nullptr;
    };

    bool allAtEnd() const { return m_output.fd < 0 && m_error.fd < 0; }
    void collectUntilExit();
    void killIfOverdue();
    void pollPipes(int timeoutMs, int exitFd = -1);
    bool exitSeen(int options);
    void closeDescriptors();

    Pipe m_output;
    Pipe m_error;
    pid_t m_pid = -1;
    // The pid as started, for terminate(); never changes after start().
    pid_t m_startedPid = -1;
    int m_exitFd = -1;
    std::atomic<Clock::rep> m_killDeadline{Clock::time_point::max().time_since_epoch().count()};
    bool m_killSent = false;
    bool m_exited = false;
    int m_terminationStatus = unknownStatus;
};
