#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

// The per-user defaults store: a registration domain held in memory plus a typed property-list
// file ($XDG_CONFIG_HOME/org.kestrane.Kestrane.plist) written atomically on every change.
// Values are booleans, integers (qint64), reals (double) and strings, and keep their type.
class Defaults final
{
public:
    explicit Defaults(QString filePath);

    static QString standardFilePath();
    // The store of this user, opened at standardFilePath() on first use.
    static Defaults &standard();

    QString filePath() const { return m_filePath; }

    // Registered values answer reads of keys the user has not set. Later registrations of the
    // same key replace earlier ones.
    void registerDefaults(const QList<std::pair<QString, QVariant>> &values);

    bool contains(const QString &key) const;      // set by the user (not only registered)
    QVariant value(const QString &key) const;     // user value, else registered, else invalid
    bool boolValue(const QString &key) const;
    qint64 integerValue(const QString &key) const;
    double realValue(const QString &key) const;
    QString stringValue(const QString &key) const;
    QStringList keys() const;                     // the user's keys, in file order

    // Each change is written to the file at once; false with the reason when it could not be.
    bool setValue(const QString &key, const QVariant &value, QString *error = nullptr);
    bool remove(const QString &key, QString *error = nullptr);

private:
    void reloadIfChanged() const;
    bool save(QString *error);

    QString m_filePath;
    QList<std::pair<QString, QVariant>> m_registered;
    mutable QList<std::pair<QString, QVariant>> m_values;
    mutable QDateTime m_loadedModified;
};
