#pragma once

#include "platform/PropertyList.h"
#include "platform/Result.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <utility>

// The per-user defaults store: a registration domain held in memory plus a typed property-list
// file ($XDG_CONFIG_HOME/org.kestrane.Kestrane.plist) written atomically on every change.
// Values are booleans, integers (qint64), reals (double) and strings, and keep their type.
// Every member may be called from any thread. A change made to the file by another process (the
// kestrane-defaults command) is seen by the next read. A damaged file is reported on standard
// error and kept aside as "<file>.damaged"; the store then starts empty.
class Defaults final {
public:
    explicit Defaults(QString filePath);
    Q_DISABLE_COPY_MOVE(Defaults)

    // The name of the store, as macOS would name its domain; the file is named after it.
    static inline const QString domainName = QStringLiteral("org.kestrane.Kestrane");

    static QString standardFilePath();
    // The store of this user, opened at standardFilePath() on first use.
    static Defaults &standard();

    QString filePath() const { return m_filePath; }

    // Registered values answer reads of keys the user has not set. Later registrations of the
    // same key replace earlier ones.
    void registerDefaults(const QList<std::pair<QString, QVariant>> &values);

    bool contains(const QString &key) const; // set by the user (not only registered)
    QVariant value(const QString &key) const; // user value, else registered, else invalid
    bool boolValue(const QString &key) const;
    qint64 integerValue(const QString &key) const;
    double realValue(const QString &key) const;
    QString stringValue(const QString &key) const;
    QStringList keys() const; // the user's keys, in file order
    PropertyList userValues() const; // the user's values, as the file holds them

    // Each change is written to the file at once, or fails with the reason it could not be.
    // An invalid value removes the key. Other types than the four above are refused.
    Result<void> setValue(const QString &key, const QVariant &value);
    Result<void> remove(const QString &key);
    // Several changes in one write, in the order given.
    Result<void> setValues(const QList<std::pair<QString, QVariant>> &values);
    Result<void> removeKeys(const QStringList &keys);

private:
    // Identifies one version of the file: an atomic replacement changes the inode.
    struct FileStamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNanoseconds = 0;
        bool operator==(const FileStamp &) const = default;
    };

    // Whether the caller already holds the lock file that serialises writers across processes.
    enum class FileLock { NotHeld, Held };

    static FileStamp stampOf(const QString &path);
    void reloadIfChanged() const;
    void load(FileLock lock) const;
    void setDamagedFileAside(const QString &reason, FileLock lock) const;
    QVariant lookUp(const QString &key) const;
    Result<void> change(const std::function<void(PropertyList &)> &edit);
    Result<void> save(const PropertyList &values);

    const QString m_filePath;
    mutable QMutex m_mutex;
    QList<std::pair<QString, QVariant>> m_registered;
    mutable PropertyList m_values = PropertyList::dictionary();
    mutable FileStamp m_loadedStamp;
    mutable bool m_loaded = false;
    // Set while the file can be neither read nor moved aside: it is then never written over.
    mutable QString m_writeRefusal;
};
