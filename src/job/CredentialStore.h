#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>

#include <optional>

// Where the secrets of the notary clients live (an imported API key's private key): the desktop's
// Secret Service in the application, memory in tests. Entries are named by the caller; a name is
// no secret, the entry's data is. Nothing read from here is ever logged, stored in settings or
// answered to a script.
//
// Threads: every call blocks until the store has answered and may be made from any thread but the
// main thread of a window (a keyring may ask the user to unlock it meanwhile).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Whether a store answers on this desktop at all (quick; any thread, the main thread too).
    virtual bool isAvailable() const = 0;
    // The entry's data; an error (its text for the user) when there is none or the store refused.
    virtual Result<QByteArray> read(const QString &name) = 0;
    // Stores or replaces the entry, or says why not.
    virtual Result<void> write(const QString &name, const QByteArray &secret) = 0;
    // Removes the entry (an absent entry is removed already), or says why not.
    virtual Result<void> remove(const QString &name) = 0;
};

// A store in memory, for tests and for a run without any keyring: it forgets everything when it
// goes.
class InMemoryCredentialStore final : public CredentialStore {
public:
    explicit InMemoryCredentialStore(bool available = true)
        : m_available(available)
    {
    }

    bool isAvailable() const override { return m_available; }
    Result<QByteArray> read(const QString &name) override
    {
        QMutexLocker locker(&m_mutex);
        if (!m_available)
            return Result<QByteArray>::failure(unavailableText());
        const auto found = m_entries.constFind(name);
        if (found == m_entries.constEnd())
            return Result<QByteArray>::failure(notFoundText(name));
        return *found;
    }
    Result<void> write(const QString &name, const QByteArray &secret) override
    {
        QMutexLocker locker(&m_mutex);
        if (!m_available)
            return Result<void>::failure(unavailableText());
        m_entries.insert(name, secret);
        return Result<void>::success();
    }
    Result<void> remove(const QString &name) override
    {
        QMutexLocker locker(&m_mutex);
        if (!m_available)
            return Result<void>::failure(unavailableText());
        m_entries.remove(name);
        return Result<void>::success();
    }
    bool contains(const QString &name) const
    {
        QMutexLocker locker(&m_mutex);
        return m_entries.contains(name);
    }

    static QString unavailableText() { return QStringLiteral("No keyring is available on this desktop."); }
    static QString notFoundText(const QString &name)
    {
        return QStringLiteral("The keyring holds no entry '%1'.").arg(name);
    }

private:
    mutable QMutex m_mutex;
    QMap<QString, QByteArray> m_entries;
    bool m_available;
};
