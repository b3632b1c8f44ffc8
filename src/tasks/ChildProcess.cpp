#include "tasks/ChildProcess.h"

#include "tasks/LaunchObserver.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <pthread.h>
#include <sys/prctl.h>
#endif
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace {
constexpr qsizetype readChunk = 64 * 1024;
constexpr qsizetype minimumReadRoom = 4096;
constexpr int firstFreeDescriptor = 3;
// How often a running child is checked for having exited and for a kill that is due. With a
// process descriptor its exit wakes us at once; without one this is also the delay in noticing it.
constexpr std::chrono::milliseconds exitCheckInterval{10};

void closeDescriptor(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Our pipe ends stay above the standard descriptors, so that placing the write ends on 1 and 2
// in the child can never overwrite one of them (possible when our own 1 or 2 is closed).
int liftAboveStandard(int fd)
{
    if (fd < 0 || fd >= firstFreeDescriptor)
        return fd;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, firstFreeDescriptor);
    const int error = errno;
    ::close(fd);
    errno = error;
    return copy;
}

struct PipeEnds {
    int read = -1;
    int write = -1;
    PipeEnds() = default;
    PipeEnds(const PipeEnds &) = delete;
    PipeEnds &operator=(const PipeEnds &) = delete;
    ~PipeEnds()
    {
        closeDescriptor(read);
        closeDescriptor(write);
    }
};

// Both ends close-on-exec, so a child started by another thread meanwhile never inherits them
// (it would keep our pipe open); only our reading end is non-blocking.
int openPipe(PipeEnds &ends)
{
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
#else
    if (::pipe(fds) != 0)
        return errno;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    ends.read = liftAboveStandard(fds[0]);
    if (ends.read < 0) {
        const int error = errno;
        ::close(fds[1]);
        return error;
    }
    ends.write = liftAboveStandard(fds[1]);
    if (ends.write < 0)
        return errno;
    const int flags = ::fcntl(ends.read, F_GETFL);
    if (flags < 0 || ::fcntl(ends.read, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    return 0;
}

const char *const nullDevice = "/dev/null";

#if !defined(__linux__)
// The child's descriptors (/dev/null on 0, the two pipes on 1 and 2, nothing else) and a clean signal
// state: no blocked signals and default dispositions, whatever our process ignores.
class SpawnSetup final {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    int prepare(int inputFd, int outputFd, int errorFd)
    {
        int rc = inputFd >= 0
            ? posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO)
            : posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, nullDevice, O_RDONLY, 0);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        if (rc == 0 && errorFd >= 0)
            rc = posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
        if (rc == 0)
            rc = closeOtherDescriptors(errorFd >= 0);
        if (rc == 0)
            rc = resetSignals();
        return rc;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

private:
    short extraFlags = 0;

    // Close-on-exec covers our own descriptors; this also covers those that other code in the
    // process opened without it.
    int closeOtherDescriptors([[maybe_unused]] bool errorCaptured)
    {
#if defined(__APPLE__)
        extraFlags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
        return errorCaptured ? 0 : posix_spawn_file_actions_addinherit_np(&actions, STDERR_FILENO);
#elif defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 34)
        return posix_spawn_file_actions_addclosefrom_np(&actions, firstFreeDescriptor);
#else
        return 0;
#endif
#else
        return 0;
#endif
    }

    int resetSignals()
    {
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        int rc = posix_spawnattr_setsigmask(&attributes, &none);
        if (rc == 0)
            rc = posix_spawnattr_setsigdefault(&attributes, &all);
        if (rc == 0)
            rc = posix_spawnattr_setflags(
                &attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
        return rc;
    }
};
#endif

#if defined(__linux__)
// What the child does between its fork and its exec. It still shares our memory then (vfork), so
// it only makes system calls, and all of them on values prepared before the fork.
struct ChildStart {
    const char *executable = nullptr;
    char **argv = nullptr;
    char **envp = nullptr;
    int inputFd = -1; // -1: /dev/null
    int outputFd = -1;
    int errorFd = -1; // -1: our standard error is inherited
    int reportFd = -1; // close-on-exec: the exec's errno is written here when it fails
    pid_t parent = -1;
    int descriptorLimit = 0; // one past the highest descriptor the process may have
};

// Closes first..last (none when last < first), with plain close() where the system has no
// close_range (no memory is allocated, unlike closefrom's fallback).
void closeRange(int first, int last, int limit)
{
    if (last < first)
        return;
#if defined(SYS_close_range)
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
        return;
#endif
    for (int fd = first; fd <= last && fd < limit; ++fd)
        ::close(fd);
}

[[noreturn]] void failChild(const ChildStart &start, int error)
{
    [[maybe_unused]] const ssize_t written = ::write(start.reportFd, &error, sizeof error);
    ::_exit(127);
}

// The child's descriptors (/dev/null on 0, the two pipes on 1 and 2, nothing else), a clean signal
// state (default dispositions, nothing blocked), and death with us: a parent killed outright
// (SIGKILL) takes its tools along, so none goes on working for a run that is gone.
[[noreturn]] void execChild(const ChildStart &start)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        failChild(start, errno);
    // We may have died before the line above: then the child belongs to another process already.
    if (::getppid() != start.parent)
        ::_exit(127);
    const int input = start.inputFd >= 0 ? start.inputFd : ::open(nullDevice, O_RDONLY);
    if (input < 0)
        failChild(start, errno);
    if ((input != STDIN_FILENO && ::dup2(input, STDIN_FILENO) < 0)
        || ::dup2(start.outputFd, STDOUT_FILENO) < 0
        || (start.errorFd >= 0 && ::dup2(start.errorFd, STDERR_FILENO) < 0))
        failChild(start, errno);
    // Close-on-exec covers our own descriptors; this also covers those that other code in the
    // process opened without it. The report pipe stays until the exec closes it.
    closeRange(firstFreeDescriptor, start.reportFd - 1, start.descriptorLimit);
    closeRange(start.reportFd + 1, start.descriptorLimit - 1, start.descriptorLimit);
    struct sigaction defaultAction { };
    defaultAction.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP)
            ::sigaction(number, &defaultAction, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr); // NOLINT(concurrency-mt-unsafe): the child has one thread
    ::execve(start.executable, start.argv, start.envp);
    failChild(start, errno);
}

// Starts the child with vfork: as cheap as posix_spawn (no copy of our address space), but with a
// step of our own before the exec. Every signal is blocked around it, so no handler of ours runs
// in the child while it borrows our memory. 0 and the pid, or the errno value of the failure.
int forkChild(ChildStart &start, pid_t &pid)
{
    // Blocking, unlike the output pipes: the read below waits for the exec's outcome.
    PipeEnds report;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    report.read = liftAboveStandard(fds[0]);
    report.write = liftAboveStandard(fds[1]);
    if (report.read < 0 || report.write < 0)
        return errno;
    start.reportFd = report.write;
    start.parent = ::getpid();
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    start.descriptorLimit = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) : INT_MAX;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // vfork, not posix_spawn: the child must set its parent-death signal before the exec, which
    // posix_spawn cannot; it touches nothing but its own stack before execve or _exit.
    const pid_t child = ::vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (child == 0)
        execChild(start); // NOLINT(clang-analyzer-unix.Vfork): only async-signal-safe calls, then execve
    const int forkError = child < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0)
        return forkError;
    closeDescriptor(report.write);
    int execError = 0;
    ssize_t count;
    do {
        count = ::read(report.read, &execError, sizeof execError);
    } while (count < 0 && errno == EINTR);
    if (count == static_cast<ssize_t>(sizeof execError)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
        return execError;
    }
    pid = child;
    return 0;
}
#endif

// A descriptor that becomes readable when the child exits (close-on-exec); -1 where the system
// has none.
int openExitDescriptor([[maybe_unused]] pid_t pid)
{
#if defined(__linux__) && defined(SYS_pidfd_open)
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

std::vector<char *> pointerList(const QList<QByteArray> &entries)
{
    std::vector<char *> pointers;
    pointers.reserve(static_cast<size_t>(entries.size()) + 1);
    for (const QByteArray &entry : entries)
        pointers.push_back(const_cast<char *>(entry.constData()));
    pointers.push_back(nullptr);
    return pointers;
}

// Reads everything the pipe holds now, straight into the free room of the sink (grown
// geometrically); closes the pipe at end of file.
void drain(int &fd, QByteArray &sink)
{
    for (;;) {
        const qsizetype before = sink.size();
        if (sink.capacity() - before < minimumReadRoom)
            sink.reserve(std::max(sink.capacity() * 2, before + readChunk));
        const qsizetype room = sink.capacity() - before;
        sink.resize(before + room);
        const ssize_t count = ::read(fd, sink.data() + before, static_cast<size_t>(room));
        sink.resize(before + (count > 0 ? count : 0));
        if (count > 0)
            continue;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeDescriptor(fd);
        return;
    }
}
} // namespace

namespace {
QList<QByteArray> ourEnvironment()
{
    QList<QByteArray> entries;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.append(QByteArray(*entry));
    return entries;
}

void tellObserver(const ChildProcess::Launch &launch)
{
    if (LaunchObserver *observer = LaunchObserver::installed())
        observer->launched(
            launch.executable, launch.arguments, launch.environment.value_or(ourEnvironment()));
}
} // namespace

ChildProcess::ChildProcess(QByteArray &outputSink, QByteArray &errorSink)
    : m_output{-1, &outputSink}
    , m_error{-1, &errorSink}
{
}

ChildProcess::~ChildProcess()
{
    // Closed first, so a child still writing gets a broken pipe instead of blocking our wait.
    closeDescriptors();
    reap();
}

namespace {
// A pipe that already holds the input and has its writing end closed: the child reads the bytes,
// then end of file. Blocking on both ends, unlike the output pipes.
int openInputPipe(const QByteArray &input, PipeEnds &ends)
{
    if (input.size() > ChildProcess::largestInput)
        return E2BIG;
    if (const int rc = openPipe(ends))
        return rc;
    const int flags = ::fcntl(ends.read, F_GETFL);
    if (flags < 0 || ::fcntl(ends.read, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return errno;
    qsizetype written = 0;
    while (written < input.size()) {
        const ssize_t count =
            ::write(ends.write, input.constData() + written, size_t(input.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        written += count;
    }
    closeDescriptor(ends.write);
    return 0;
}
} // namespace

int ChildProcess::start(const Launch &launch)
{
    PipeEnds input;
    if (launch.standardInput) {
        if (const int rc = openInputPipe(*launch.standardInput, input))
            return rc;
    }
    PipeEnds output;
    PipeEnds error;
    if (const int rc = openPipe(output))
        return rc;
    const bool captureError = launch.errorStream == ErrorStream::Captured;
    if (captureError) {
        if (const int rc = openPipe(error))
            return rc;
    }
    std::vector<char *> argv = pointerList(launch.arguments);
    std::vector<char *> envp;
    if (launch.environment)
        envp = pointerList(*launch.environment);
    tellObserver(launch);
    pid_t pid = -1;
#if defined(__linux__)
    ChildStart childStart;
    childStart.executable = launch.executable.constData();
    childStart.argv = argv.data();
    childStart.envp = launch.environment ? envp.data() : environ;
    childStart.inputFd = input.read;
    childStart.outputFd = output.write;
    childStart.errorFd = error.write;
    if (const int rc = forkChild(childStart, pid))
        return rc;
#else
    SpawnSetup setup;
    if (const int rc = setup.prepare(input.read, output.write, error.write))
        return rc;
    const int rc = posix_spawn(&pid, launch.executable.constData(), &setup.actions, &setup.attributes,
        argv.data(), launch.environment ? envp.data() : environ);
    if (rc != 0)
        return rc;
#endif
    m_pid = pid;
    m_startedPid = pid;
    m_exitFd = openExitDescriptor(pid);
    m_output.fd = std::exchange(output.read, -1);
    m_error.fd = std::exchange(error.read, -1);
    return 0;
}

void ChildProcess::collect()
{
    collectUntilExit();
    collectUntil(Clock::now() + collectAfterExitBound);
}

// Never blocks in the wait itself: a child that closed its pipes and ignores SIGTERM must still
// meet its kill deadline.
void ChildProcess::collectUntilExit()
{
    while (!m_exited && m_pid >= 0) {
        killIfOverdue();
        pollPipes(static_cast<int>(exitCheckInterval.count()), m_exitFd);
        exitSeen(WNOHANG);
    }
}

void ChildProcess::terminate(std::chrono::milliseconds grace)
{
    const Clock::rep deadline = (Clock::now() + grace).time_since_epoch().count();
    Clock::rep current = m_killDeadline.load();
    while (deadline < current && !m_killDeadline.compare_exchange_weak(current, deadline)) { }
    ::kill(m_startedPid, SIGTERM);
}

// Only from collectUntilExit(): the child is not reaped yet, so its pid is still its own.
void ChildProcess::killIfOverdue()
{
    if (m_killSent || Clock::now().time_since_epoch().count() < m_killDeadline.load())
        return;
    ::kill(m_pid, SIGKILL);
    m_killSent = true;
}

void ChildProcess::collectUntil(Clock::time_point deadline, const std::function<bool()> &done)
{
    for (;;) {
        if (allAtEnd() || (done && done()))
            return;
        const auto left = deadline - Clock::now();
        const int timeoutMs = left.count() <= 0
            ? 0
            : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        pollPipes(timeoutMs);
        if (timeoutMs == 0)
            return;
    }
}

// Also wakes when exitFd becomes readable; with nothing to watch it just waits out the time.
void ChildProcess::pollPipes(int timeoutMs, int exitFd)
{
    pollfd fds[3];
    Pipe *pipes[3];
    nfds_t count = 0;
    for (Pipe *pipe : {&m_output, &m_error}) {
        if (pipe->fd >= 0) {
            fds[count] = pollfd{pipe->fd, POLLIN, 0};
            pipes[count++] = pipe;
        }
    }
    if (exitFd >= 0) {
        fds[count] = pollfd{exitFd, POLLIN, 0};
        pipes[count++] = nullptr;
    }
    // A time-out or an interruption just returns: callers loop on their own conditions.
    if (::poll(count == 0 ? nullptr : fds, count, timeoutMs) <= 0)
        return;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents != 0 && pipes[i])
            drain(pipes[i]->fd, *pipes[i]->sink);
    }
}

// Looks at the child's exit without collecting it (WNOWAIT), so its pid cannot be reused while a
// caller may still signal it.
bool ChildProcess::exitSeen(int options)
{
    siginfo_t info;
    int rc;
    do {
        info = siginfo_t{};
        rc = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT | options);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // Not ours to wait for any more (reaped elsewhere): the status is lost.
        m_exited = true;
        m_pid = -1;
        m_terminationStatus = unknownStatus;
        return true;
    }
    if (info.si_pid == 0)
        return false;
    m_exited = true;
    // CLD_EXITED carries the exit status, CLD_KILLED and CLD_DUMPED the signal number.
    m_terminationStatus = info.si_status;
    return true;
}

void ChildProcess::reap()
{
    if (m_pid < 0)
        return;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(m_pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (!m_exited) {
        m_exited = true;
        if (rc == m_pid)
            m_terminationStatus = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    }
    m_pid = -1;
}

void ChildProcess::closeDescriptors()
{
    closeDescriptor(m_exitFd);
    closeDescriptor(m_output.fd);
    closeDescriptor(m_error.fd);
}
