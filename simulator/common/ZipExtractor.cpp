/*
 * Unpacks an archive entry by entry, in archive order, and stops at the first failure, leaving
 * what was already written in place. Each entry's name is checked, its parent folders are made,
 * and then it becomes a folder, a link or a file. Files get their modes at once, while folder
 * modes are collected and set after the last entry. Errors travel as text in one member that the
 * helpers fill before answering false.
 */
#include "ZipExtractor.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zip.h>

namespace {

constexpr int ExternalModeShift = 16;
constexpr mode_t PermissionBits = 07777;
constexpr mode_t DefaultFileMode = 0644;
constexpr mode_t DefaultFolderMode = 0755;
constexpr zip_uint64_t CopyChunk = 64 * 1024;

// The default argument is read at each call, so this must directly follow the system call that
// failed.
QString systemError(const QString &path, int code = errno)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
}

// The entry's name as path parts; empty when it is absolute or climbs out of the folder.
QStringList safeParts(const QString &name)
{
    // "a/./b//c" becomes a, b, c. Any ".." is refused, even in "a/../b", and a name such as "./"
    // leaves no parts, which the caller refuses too.
    if (name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        return {};
    QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    if (parts.contains(QStringLiteral("..")))
        return {};
    return parts;
}

// Handles one archive. The zip handle is borrowed: extract opens it and discards it after the run.
class Extraction final {
public:
    Extraction(zip_t *zip, const QString &destination)
        : m_zip(zip)
        , m_destination(destination)
    {
    }

    bool run(QString *error)
    {
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t index = 0; index < count; ++index) {
            if (!extractEntry(zip_uint64_t(index))) {
                *error = m_error;
                return false;
            }
        }
        // Deepest folders first, so a read-only folder never blocks setting its parent.
        std::sort(m_folderModes.begin(), m_folderModes.end(),
            [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
        for (const auto &[path, mode] : m_folderModes) {
            if (::chmod(path.constData(), mode) != 0) {
                *error = systemError(QFile::decodeName(path));
                return false;
            }
        }
        return true;
    }

private:
    bool extractEntry(zip_uint64_t index)
    {
        const char *rawName = zip_get_name(m_zip, index, ZIP_FL_ENC_GUESS);
        if (!rawName)
            return fail(QString::fromUtf8(zip_strerror(m_zip)));
        const QString name = QString::fromUtf8(rawName);
        const QStringList parts = safeParts(name);
        if (parts.isEmpty())
            return fail(QStringLiteral("%1: refusing an entry outside the destination").arg(name));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(m_zip, index, 0, &system, &attributes);
        // On Unix the upper 16 bits hold the file mode: 0x81ED0000 gives 0100755, a regular file
        // with mode 0755. Entries from other systems give 0 and so get the default modes.
        const mode_t unixMode = system == ZIP_OPSYS_UNIX ? mode_t(attributes >> ExternalModeShift) : 0;
        const bool isFolder = name.endsWith(QLatin1Char('/')) || S_ISDIR(unixMode);
        // An archive may name a file without listing its folders, so the parents are made here.
        if (!makeFolders(parts.mid(0, parts.size() - 1)))
            return false;
        const QString target = m_destination + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        if (isFolder)
            return makeFolders(
                parts, unixMode & PermissionBits ? unixMode & PermissionBits : DefaultFolderMode);
        if (S_ISLNK(unixMode))
            return makeLink(index, target);
        return writeFile(
            index, target, unixMode & PermissionBits ? unixMode & PermissionBits : DefaultFileMode);
    }

    // Creates the folders along parts. An existing part must be a real folder, never a link, so
    // no entry can be written through a link the archive made earlier.
    bool makeFolders(const QStringList &parts, mode_t finalMode = 0)
    {
        QString path = m_destination;
        for (const QString &part : parts) {
            path += QLatin1Char('/') + part;
            const QByteArray name = QFile::encodeName(path);
            struct stat info { };
            if (::lstat(name.constData(), &info) == 0) {
                if (!S_ISDIR(info.st_mode))
                    return fail(QStringLiteral("%1: Not a directory").arg(path));
                continue;
            }
            // Owner-only access with write permission lets later entries go inside, whatever mode
            // the folder ends up with.
            if (::mkdir(name.constData(), 0700) != 0)
                return fail(systemError(path));
            // Holds for folders that are only implied by a path; the folder's own entry, if one
            // follows, replaces it through setFolderMode.
            m_folderModes.emplace_back(name, DefaultFolderMode);
        }
        // 0 means the folders are only parents of an entry and their recorded modes stay as they
        // are.
        if (finalMode != 0 && !parts.isEmpty())
            setFolderMode(QFile::encodeName(path), finalMode);
        return true;
    }

    // Keeps one mode per path, so a repeated folder entry overrides the earlier one.
    void setFolderMode(const QByteArray &path, mode_t mode)
    {
        for (auto &entry : m_folderModes) {
            if (entry.first == path) {
                entry.second = mode;
                return;
            }
        }
        m_folderModes.emplace_back(path, mode);
    }

    // The entry's data is the link's target, which is stored as it stands, wherever it points. An
    // existing item at that path makes symlink fail, so nothing is replaced.
    bool makeLink(zip_uint64_t index, const QString &target)
    {
        QByteArray linkTarget;
        if (!readEntry(index, [&](const char *data, zip_int64_t size) {
                linkTarget.append(data, qsizetype(size));
                return true;
            }))
            return false;
        // symlink takes a C string, so an embedded zero would silently cut the target short.
        if (linkTarget.isEmpty() || linkTarget.contains('\0'))
            return fail(QStringLiteral("%1: invalid link").arg(target));
        if (::symlink(linkTarget.constData(), QFile::encodeName(target).constData()) != 0)
            return fail(systemError(target));
        return true;
    }

    bool writeFile(zip_uint64_t index, const QString &target, mode_t mode)
    {
        const QByteArray name = QFile::encodeName(target);
        // O_NOFOLLOW makes the open fail when an earlier entry left a link under this name. An
        // existing regular file is emptied and written anew.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail(systemError(target));
        const bool written = readEntry(index, [&](const char *data, zip_int64_t size) {
            zip_int64_t done = 0;
            while (done < size) {
                // write may take only part of the data, so the loop goes on from what was done and
                // retries after an interrupting signal.
                const ssize_t part = ::write(fd, data + done, size_t(size - done));
                if (part < 0 && errno == EINTR)
                    continue;
                if (part <= 0)
                    return fail(systemError(target));
                done += part;
            }
            return true;
        });
        // The mode is set through the open descriptor once the content is complete; unlike the
        // mode given to open, it is not reduced by the umask.
        const bool moded = written && ::fchmod(fd, mode) == 0;
        // A failed write has already left its own message, which must not be replaced.
        if (written && !moded)
            fail(systemError(target));
        ::close(fd);
        return moded;
    }

    // Passes the unpacked data to the sink in chunks of up to 64 KiB. A sink that answers false
    // stops the reading and must have set the error itself; the entry is closed either way.
    template <typename Sink> bool readEntry(zip_uint64_t index, Sink sink)
    {
        zip_file_t *file = zip_fopen_index(m_zip, index, 0);
        if (!file)
            return fail(QString::fromUtf8(zip_strerror(m_zip)));
        QByteArray buffer(qsizetype(CopyChunk), Qt::Uninitialized);
        bool ok = true;
        while (ok) {
            const zip_int64_t size = zip_fread(file, buffer.data(), CopyChunk);
            if (size < 0)
                ok = fail(QString::fromUtf8(zip_file_strerror(file)));
            if (size <= 0)
                break;
            ok = sink(buffer.constData(), size);
        }
        zip_fclose(file);
        return ok;
    }

    bool fail(const QString &text)
    {
        m_error = text;
        return false;
    }

    zip_t *m_zip;
    QString m_destination;
    QString m_error;
    // Encoded path and final mode of each folder that was made here or has its own entry.
    std::vector<std::pair<QByteArray, mode_t>> m_folderModes;
};

} // namespace

bool ZipExtractor::extract(const QString &archive, const QString &destination, QString *error)
{
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        *error = QStringLiteral("%1: %2").arg(archive, QString::fromUtf8(zip_error_strerror(&zipError)));
        zip_error_fini(&zipError);
        return false;
    }
    const QByteArray folder = QFile::encodeName(destination);
    struct stat info { };
    // Only the last folder of the path is created; its parent must exist.
    if (::lstat(folder.constData(), &info) != 0 && ::mkdir(folder.constData(), 0755) != 0) {
        *error = systemError(destination);
        zip_discard(zip);
        return false;
    }
    Extraction extraction(zip, destination);
    const bool ok = extraction.run(error);
    // The archive was opened for reading, so there is nothing to write back.
    zip_discard(zip);
    return ok;
}
