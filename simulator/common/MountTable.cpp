/*
 * Keeps the list of attached images in a JSON file in the state folder, so that separate processes
 * share it. The constructor takes an exclusive lock and loads the records; lookups and changes
 * then work on the copy in memory, and nothing reaches the disk until save() is called. While
 * isLocked() holds, the lock lasts until the destructor, so other processes that take it wait out
 * a whole load, change and save.
 */
#include "MountTable.h"

#include "SimEnvironment.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Real Macs number the disks of attached images from a few internal disks onwards.
constexpr int FirstImageDisk = 4;

QString canonical(const QString &path)
{
    // canonicalFilePath() is empty for a path that does not exist; the fallback then leaves
    // symbolic links unresolved.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : resolved;
}

QString bareDevice(const QString &name)
{
    QString device = name;
    if (device.startsWith(QLatin1String("/dev/")))
        device = device.mid(5);
    return device;
}

} // namespace

MountTable::MountTable()
{
    const QString folder = SimEnvironment::stateFolder();
    m_path = folder + QStringLiteral("/hdiutil-mounts.json");
    // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor, and the lock with
    // it.
    m_lock = ::open(QFile::encodeName(folder + QStringLiteral("/hdiutil-mounts.lock")).constData(),
        O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Blocks until the current holder lets go. After a failure the records are still loaded, and
    // only isLocked() tells.
    if (m_lock >= 0 && ::flock(m_lock, LOCK_EX) != 0) {
        ::close(m_lock);
        m_lock = -1;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray records = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        Mount mount{record.value(QLatin1String("device")).toString(),
            record.value(QLatin1String("image")).toString(),
            record.value(QLatin1String("mountPoint")).toString()};
        // A volume folder removed behind hdiutil's back is no longer mounted.
        if (!mount.device.isEmpty() && QFileInfo(mount.mountPoint).isDir())
            m_mounts.append(mount);
    }
}

MountTable::~MountTable()
{
    // Closing the descriptor releases the lock.
    if (m_lock >= 0)
        ::close(m_lock);
}

std::optional<Mount> MountTable::findByImage(const QString &image) const
{
    const QString path = canonical(image);
    for (const Mount &mount : m_mounts) {
        if (mount.image == path)
            return mount;
    }
    return std::nullopt;
}

std::optional<Mount> MountTable::find(const QString &mountPointOrDevice) const
{
    const QString path = canonical(mountPointOrDevice);
    const QString device = bareDevice(mountPointOrDevice);
    for (const Mount &mount : m_mounts) {
        // A record "disk4" is found by "disk4", "/dev/disk4" and its first partition "disk4s1".
        if (mount.mountPoint == path || mount.device == device
            || mount.device + QStringLiteral("s1") == device)
            return mount;
    }
    return std::nullopt;
}

std::optional<Mount> MountTable::containing(const QString &path) const
{
    const QString resolved = canonical(path);
    for (const Mount &mount : m_mounts) {
        // The added slash keeps "/Volumes/App" from claiming "/Volumes/App 2/x".
        if (resolved == mount.mountPoint || resolved.startsWith(mount.mountPoint + QLatin1Char('/')))
            return mount;
    }
    return std::nullopt;
}

QString MountTable::nextDevice() const
{
    // Takes the lowest free number: with disk4 and disk6 recorded the answer is disk5. It is not
    // reserved until add().
    for (int number = FirstImageDisk;; ++number) {
        const QString device = QStringLiteral("disk%1").arg(number);
        if (std::none_of(
                m_mounts.begin(), m_mounts.end(), [&](const Mount &m) { return m.device == device; }))
            return device;
    }
}

void MountTable::add(const Mount &mount)
{
    // The lookups compare canonical paths, so the folder should exist by now for its links to be
    // resolved.
    m_mounts.append({mount.device, canonical(mount.image), canonical(mount.mountPoint)});
}

void MountTable::remove(const Mount &mount)
{
    m_mounts.removeIf([&](const Mount &m) { return m.device == mount.device; });
}

bool MountTable::save(QString *error) const
{
    QJsonArray records;
    for (const Mount &mount : m_mounts)
        records.append(
            QJsonObject{{"device", mount.device}, {"image", mount.image}, {"mountPoint", mount.mountPoint}});
    // error is written on failure without a null check, so callers must pass a string.
    const Result<void> written = AtomicFile::write(m_path, QJsonDocument(records).toJson());
    if (!written)
        *error = written.error();
    return written.ok();
}
