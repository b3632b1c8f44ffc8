#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The extended attributes of one file on Linux. macOS names ("com.apple.quarantine") have no
// namespace here, so they live in the "user." namespace: names without a Linux namespace are
// given "user.", and listed names are shown without it.
class ExtendedAttributes final {
public:
    // With followLinks false a symbolic link's own attributes are used (the l* calls).
    ExtendedAttributes(const QString &path, bool followLinks)
        : m_path(path)
        , m_followLinks(followLinks)
    {
    }

    // Failures answer nullopt or false with errno set.
    std::optional<QStringList> names() const;
    std::optional<QByteArray> value(const QString &name) const;
    bool write(const QString &name, const QByteArray &value) const;
    bool remove(const QString &name) const;
    bool clear() const;

    static QByteArray systemName(const QString &name);
    static QString shownName(const QByteArray &systemName);

private:
    QString m_path;
    bool m_followLinks;
};
