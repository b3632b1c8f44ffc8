#pragma once

#include <functional>

class QThreadPool;

// The concurrent queue job stages run on. Job tasks block on tool runs for minutes, so the pool
// is not sized to the processor count: its limit is far above any number of open jobs.
namespace BackgroundQueue {

inline constexpr int maximumThreads = 512;

QThreadPool &pool();
void run(std::function<void()> task);

} // namespace BackgroundQueue
