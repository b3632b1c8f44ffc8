#include "job/BackgroundQueue.h"

#include <QThreadPool>

namespace BackgroundQueue {

QThreadPool &pool()
{
    static QThreadPool *const instance = [] {
        auto *created = new QThreadPool; // lives until the process ends, like the main queue
        created->setMaxThreadCount(maximumThreads);
        return created;
    }();
    return *instance;
}

void run(std::function<void()> task)
{
    pool().start(std::move(task));
}

} // namespace BackgroundQueue
