#pragma once

#include <QList>
#include <QString>

#include <optional>

// The images hdiutil has attached, kept in the state folder so that detach (another process)
// knows which folders are mounted volumes (only folders recorded here are ever removed), and
// spctl which image a volume's code came from.
struct Mount {
    QString device; // "disk4"
    QString image; // canonical path of the image file
    QString mountPoint; // absolute path of the volume's folder
};

class MountTable final {
public:
    // Locks the table against other hdiutil processes for the object's lifetime.
    MountTable();
    ~MountTable();
    MountTable(const MountTable &) = delete;
    MountTable &operator=(const MountTable &) = delete;

    bool isLocked() const { return m_lock >= 0; }

    std::optional<Mount> findByImage(const QString &image) const;
    // A mount point path or a device ("disk4" or "/dev/disk4").
    std::optional<Mount> find(const QString &mountPointOrDevice) const;
    // The volume path lies in (its mount point or anything below it).
    std::optional<Mount> containing(const QString &path) const;
    QString nextDevice() const;

    void add(const Mount &mount);
    void remove(const Mount &mount);
    bool save(QString *error) const;

private:
    QString m_path;
    QList<Mount> m_mounts;
    int m_lock = -1;
};
