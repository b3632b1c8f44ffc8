/*
 * Finds the extended attributes that keep an item from being signed. isPresentIn() looks at the
 * item itself and then, for a real folder, at the entries below it, and stops at the first hit;
 * signPaths() calls it before signing and prints refusal() on a hit.
 */
#include "Detritus.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/xattr.h>

namespace Detritus {
namespace {

// macOS attribute names live in Linux's user. namespace.
const QList<QByteArray> detritusNames{
    "user.com.apple.ResourceFork", "user.com.apple.FinderInfo", "user.com.apple.quarantine"};

bool carriesDetritus(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // A null buffer only asks for the size. The list can change before the second call, so the
    // result is cut to the length that call returns.
    const ssize_t size = llistxattr(native.constData(), nullptr, 0);
    if (size <= 0)
        return false;
    QByteArray names(size, '\0');
    const ssize_t read = llistxattr(native.constData(), names.data(), size_t(names.size()));
    if (read <= 0)
        return false;
    names.truncate(read);
    // The names come as NUL-terminated strings in a row, so the split leaves an empty last piece
    // that matches nothing.
    for (const QByteArray &name : names.split('\0')) {
        if (detritusNames.contains(name))
            return true;
    }
    return false;
}

} // namespace

bool isPresentIn(const QString &path)
{
    if (carriesDetritus(path))
        return true;
    // isDir() follows links, so a link to a folder has to be excluded separately. The iterator
    // does not enter linked folders either, as FollowSymlinks is not set.
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return false;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (carriesDetritus(it.next()))
            return true;
    }
    return false;
}

QString refusal(const QString &path)
{
    return path + QStringLiteral(": resource fork, Finder information, or similar detritus not allowed");
}

} // namespace Detritus
