/*
 * Feeds one SHA-256 with each entry of a tree in sorted path order and returns it as hex.
 * treeHash() collects the root and what lies below it, addEntry() adds an entry's name, type,
 * permissions and content, and addAttributes() its extended attributes. Links are hashed as links
 * and not followed.
 */
#include "TreeHash.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <sys/xattr.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
// The entry's extended attributes, names and values, in sorted order (a link's own).
void addAttributes(QCryptographicHash &hash, const fs::path &entry)
{
    // The first call only asks for the size of the name list. The l variants read a link's own
    // attributes instead of its target's.
    const ssize_t size = ::llistxattr(entry.c_str(), nullptr, 0);
    if (size <= 0)
        return;
    QByteArray names(size, '\0');
    if (::llistxattr(entry.c_str(), names.data(), size_t(names.size())) != size)
        return;
    // Each name ends in a null byte, so "user.a\0user.b\0" splits into three parts, the last one
    // empty and skipped below. The list is sorted because file systems return names in no fixed
    // order.
    QList<QByteArray> sorted = names.split('\0');
    std::sort(sorted.begin(), sorted.end());
    for (const QByteArray &name : sorted) {
        if (name.isEmpty())
            continue;
        const ssize_t length = ::lgetxattr(entry.c_str(), name.constData(), nullptr, 0);
        QByteArray value(std::max<ssize_t>(length, 0), '\0');
        if (length > 0)
            ::lgetxattr(entry.c_str(), name.constData(), value.data(), size_t(value.size()));
        hash.addData(name);
        hash.addData(value);
    }
}

void addEntry(QCryptographicHash &hash, const fs::path &root, const fs::path &entry)
{
    const auto status = fs::symlink_status(entry);
    // The name is taken relative to the root, which itself becomes ".", so the same tree in
    // another folder hashes alike.
    hash.addData(QByteArray::fromStdString(entry.lexically_relative(root).generic_string()));
    hash.addData(QByteArray::number(static_cast<int>(status.type())));
    hash.addData(QByteArray::number(static_cast<unsigned>(status.permissions())));
    if (fs::is_symlink(status)) {
        hash.addData(QByteArray::fromStdString(fs::read_symlink(entry).string()));
    } else if (fs::is_regular_file(status)) {
        QFile file(QString::fromStdString(entry.string()));
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
    }
    addAttributes(hash, entry);
}
} // namespace

QByteArray treeHash(const QString &path)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const fs::path root(path.toStdString());
    std::error_code error;
    // A missing path gives an empty array, which no hash equals, since those have 64 hex digits.
    // Asking for the link's own status lets a dangling link still count as present.
    if (!fs::exists(fs::symlink_status(root, error)))
        return {};
    std::vector<fs::path> entries{root};
    if (fs::is_directory(fs::symlink_status(root))) {
        for (auto it = fs::recursive_directory_iterator(root, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            entries.push_back(it->path());
    }
    // Directory iteration has no defined order; without the sort, equal trees could hash
    // differently.
    std::sort(entries.begin(), entries.end());
    for (const auto &entry : entries)
        addEntry(hash, root, entry);
    return hash.result().toHex();
}
