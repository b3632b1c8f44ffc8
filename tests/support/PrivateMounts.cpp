/*
 * Moves the calling process into a mount namespace with unshare, then mounts, remounts and
 * detaches file systems there. enter() has to come before the other calls: as root it unshares the
 * mount namespace alone, otherwise enterAsUser() makes a user namespace with it, which gives the
 * process the right to mount. A failed step returns false and writes its name and the errno text
 * through error, which must not be null; unmount() gives the bare result.
 */
#include "PrivateMounts.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
bool entered = false;

QString reason(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an id map in a single write, so a short write counts as failure and is not
    // continued.
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return written;
}

// Without root: a user namespace in which our own ids map to themselves, owning the mount namespace.
bool enterAsUser(QString *error)
{
    // Both ids are read before unshare(): inside the new user namespace they show as the overflow
    // id until the maps are written.
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray gid = QByteArray::number(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        *error = reason("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        return false;
    }
    // The order matters: without root the kernel refuses gid_map until setgroups is denied. Each
    // map covers one id, so uid 1000 gives "1000 1000 1".
    if (!writeProcFile("/proc/self/setgroups", "deny")
        || !writeProcFile("/proc/self/uid_map", uid + ' ' + uid + " 1")
        || !writeProcFile("/proc/self/gid_map", gid + ' ' + gid + " 1")) {
        *error = reason("mapping our ids into the user namespace");
        return false;
    }
    return true;
}
} // namespace

namespace PrivateMounts {

bool enter(QString *error)
{
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            *error = reason("unshare(CLONE_NEWNS)");
            return false;
        }
    } else if (!enterAsUser(error)) {
        return false;
    }
    // Nothing we mount propagates back to the system's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *error = reason("making the mounts private");
        return false;
    }
    // Set only once propagation is cut off too, so isEntered() stays false after a half-finished
    // enter().
    entered = true;
    return true;
}

bool isEntered()
{
    return entered;
}

bool mountSmall(const QString &folder, qint64 bytes, QString *error)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
            options.constData())
        != 0) {
        *error = reason("mounting a small tmpfs");
        return false;
    }
    return true;
}

bool remountReadOnly(const QString &folder, QString *error)
{
    // A remount replaces the mount's flags, so nosuid and nodev from mountSmall() are given again
    // or they would be dropped.
    if (::mount(nullptr, QFile::encodeName(folder).constData(), nullptr,
            MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr)
        != 0) {
        *error = reason("remounting read-only");
        return false;
    }
    return true;
}

bool unmount(const QString &folder)
{
    // MNT_DETACH takes the mount out of the tree at once, even while files on it are still open.
    return ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0;
}

} // namespace PrivateMounts
