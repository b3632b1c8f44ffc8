#pragma once

#include <QMutex>
#include <QMutexLocker>

// A value that background work reads while the main thread may change it: every access copies it
// under the value's own lock.
template <typename T> class GuardedValue final {
public:
    T get() const
    {
        QMutexLocker locker(&m_mutex);
        return m_value;
    }
    void set(const T &value)
    {
        QMutexLocker locker(&m_mutex);
        m_value = value;
    }

private:
    mutable QMutex m_mutex;
    T m_value{};
};
