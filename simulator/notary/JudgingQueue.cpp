/*
 * Holds uuids in a heap ordered by due time, earliest on top, and lets worker threads pass each
 * one to the judge callback when due. One mutex guards the heap and the stop flag.
 */
#include "JudgingQueue.h"

#include <chrono>

JudgingQueue::JudgingQueue(Judge judge, int workerCount)
    : m_judge(std::move(judge))
{
    // The threads start at once; m_workers is declared last, so everything work() uses already
    // exists.
    for (int i = 0; i < workerCount; ++i)
        m_workers.emplace_back([this] { work(); });
}

JudgingQueue::~JudgingQueue()
{
    stop();
}

void JudgingQueue::schedule(const QString &uuid, const QDateTime &due)
{
    {
        const std::lock_guard lock(m_mutex);
        m_items.push({due, uuid});
    }
    m_wake.notify_all();
}

void JudgingQueue::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
}

void JudgingQueue::work()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_items.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const qint64 waitMs = QDateTime::currentDateTimeUtc().msecsTo(m_items.top().due);
        if (waitMs > 0) {
            m_wake.wait_for(lock, std::chrono::milliseconds(waitMs));
            continue;
        }
        const QString uuid = m_items.top().uuid;
        m_items.pop();
        // Judging runs unlocked, so schedule() and the other workers are not held up.
        lock.unlock();
        m_judge(uuid);
        lock.lock();
    }
}
