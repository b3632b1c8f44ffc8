/*
 * Holds the observer in one atomic pointer; release store and acquire load make its earlier
 * initialisation visible to launching threads.
 */
#include "tasks/LaunchObserver.h"

#include <atomic>

namespace {
std::atomic<LaunchObserver *> current{nullptr};
} // namespace

void LaunchObserver::install(LaunchObserver *observer)
{
    current.store(observer, std::memory_order_release);
}

LaunchObserver *LaunchObserver::installed()
{
    return current.load(std::memory_order_acquire);
}
