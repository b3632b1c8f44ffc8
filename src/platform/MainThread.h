#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <type_traits>
#include <utility>

// The main thread owns every window, dialog and timer; background code reaches them only by
// posting to it.
namespace MainThread {

// True on the thread of the application object (and when there is no application object yet).
bool isMainThread();

// Called at the top of every entry point that changes what a window shows. A call from another
// thread is a programming error: fatal in debug builds, logged as critical otherwise.
void assertMainThread(const char *where = nullptr);

namespace Detail {

// A posted functor handed over through an atomic pointer. Qt's event queue already orders the post
// before the run, but under its own lock inside Qt, which ThreadSanitizer cannot see in an
// uninstrumented Qt: the pointer's release (as Qt moves the handoff into its queued call) and
// acquire (as the call runs) show it the same order, so the functor's captures are not reported.
template <typename Functor> class Handoff final {
public:
    explicit Handoff(Functor &&functor)
        : m_functor(new Functor(std::move(functor)))
    {
    }
    Handoff(Handoff &&other) noexcept
    {
        m_functor.store(other.m_functor.exchange(nullptr), std::memory_order_release);
    }
    Handoff(const Handoff &) = delete;
    Handoff &operator=(const Handoff &) = delete;
    Handoff &operator=(Handoff &&) = delete;
    ~Handoff() { delete m_functor.load(std::memory_order_acquire); }

    void operator()()
    {
        if (Functor *functor = m_functor.load(std::memory_order_acquire))
            (*functor)();
    }

private:
    std::atomic<Functor *> m_functor{nullptr};
};

} // namespace Detail

// Queues the functor on the thread of context (the main thread for jobs and the application).
// Posts from one thread run in the order they were made; they are dropped when context is
// destroyed before they run.
template <typename Functor> void postToMainThread(QObject *context, Functor &&functor)
{
    using Stored = std::decay_t<Functor>;
    QMetaObject::invokeMethod(
        context, Detail::Handoff<Stored>(Stored(std::forward<Functor>(functor))), Qt::QueuedConnection);
}

} // namespace MainThread
