#pragma once

#include <QDateTime>
#include <QString>
#include <queue>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs the judge for each request once its time has come, on a few worker threads.
class JudgingQueue final {
public:
    using Judge = std::function<void(const QString &uuid)>;

    JudgingQueue(Judge judge, int workerCount);
    ~JudgingQueue();
    JudgingQueue(const JudgingQueue &) = delete;
    JudgingQueue &operator=(const JudgingQueue &) = delete;

    void schedule(const QString &uuid, const QDateTime &due);
    // Lets running judgements finish; requests not yet due stay in progress (judged after a restart).
    void stop();

private:
    struct Item {
        QDateTime due;
        QString uuid;
        bool operator>(const Item &other) const { return due > other.due; }
    };

    void work();

    Judge m_judge;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> m_items;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};
