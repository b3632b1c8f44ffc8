/*
 * Unpacks a zip archive into a new folder with libzip, restoring unix modes and symbolic links.
 * Entries are handled in archive order: the name is checked, parent folders are made, then the
 * entry becomes a folder, link or file. The first entry that fails ends the run, and whatever was
 * unpacked is removed, so a caller gets either the whole tree or none. The modes of folder entries
 * are collected on the way and set only after the last entry.
 */
#include "ZipExtractor.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

const QByteArray localHeaderMagic("PK\x03\x04", 4);
const QByteArray emptyArchiveMagic("PK\x05\x06", 4);
const mode_t defaultFileMode = 0644;
const mode_t defaultFolderMode = 0755;
// Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100755
// becomes 0755.
const mode_t permissionBits = 07777;
// A unix archive keeps st_mode in the upper half of the external attributes: 0x81ED0000 shifted by
// 16 is 0x81ED, or 0100755, a regular file.
const int unixModeShift = 16;

struct ArchiveCloser {
    // Discarding closes the archive without writing anything back.
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t *entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// A mode waiting for the end of the run. The list is gone through backwards, so with parents
// listed first a folder gets its mode before its parent can lose the permission needed to reach
// it.
struct FolderMode {
    QString path;
    mode_t mode;
};

// Does one extraction. The archive is borrowed and must stay open for as long as this object is
// used, and the destination folder must already exist.
class Extraction final {
public:
    Extraction(zip_t *archive, QString destination)
        : m_archive(archive)
        , m_destination(std::move(destination))
    {
    }

    bool run(QString *error)
    {
        const zip_int64_t count = zip_get_num_entries(m_archive, 0);
        for (zip_int64_t index = 0; index < count; ++index) {
            if (!extractEntry(zip_uint64_t(index), error))
                return false;
        }
        // Folder modes last, so a read-only folder does not block its own contents.
        for (auto it = m_folderModes.crbegin(); it != m_folderModes.crend(); ++it)
            chmod(QFile::encodeName(it->path).constData(), it->mode);
        return true;
    }

private:
    bool fail(QString *error, const QString &text)
    {
        *error = text;
        return false;
    }

    // The entry's unix mode, when the archive recorded one.
    std::optional<mode_t> unixMode(zip_uint64_t index) const
    {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Entries from another system, or with an empty upper half, count as having no mode, and
        // the defaults apply.
        if (zip_file_get_external_attributes(m_archive, index, 0, &system, &attributes) != 0
            || system != ZIP_OPSYS_UNIX || (attributes >> unixModeShift) == 0)
            return std::nullopt;
        return mode_t(attributes >> unixModeShift);
    }

    // Relative '/'-separated parts of a safe entry name; empty for an unsafe one.
    static QStringList safeParts(const QString &name)
    {
        // An absolute name is refused outright; splitting would otherwise turn "/etc/x" into the
        // relative "etc/x".
        if (name.startsWith(QLatin1Char('/')))
            return {};
        // Doubled and trailing slashes vanish: "a//b/" gives "a" and "b". An empty name gives no
        // parts and so is refused by the caller.
        QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            if (part == QLatin1String(".") || part == QLatin1String(".."))
                return {};
        }
        return parts;
    }

    // Creates the parent folders of parts, refusing to pass through anything but real folders.
    bool makeParents(const QStringList &parts, QString *error)
    {
        QString path = m_destination;
        // Stops before the last part, which is the entry itself: "a/b/c" makes "a" and "a/b".
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            path += QLatin1Char('/') + parts.at(i);
            if (!makeFolder(path, error))
                return false;
        }
        return true;
    }

    bool makeFolder(const QString &path, QString *error)
    {
        struct stat info { };
        const QByteArray native = QFile::encodeName(path);
        // lstat does not follow links. If an earlier entry made "a" a link, "a/b" is refused here
        // instead of being written wherever the link points.
        if (lstat(native.constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                return true;
            return fail(error, QStringLiteral("archive entry passes through a non-folder: %1").arg(path));
        }
        // The default mode lets the contents be written. A folder that has no entry of its own
        // gets no other mode later.
        if (mkdir(native.constData(), defaultFolderMode) != 0)
            return fail(error, QStringLiteral("cannot create folder %1").arg(path));
        return true;
    }

    bool readContents(zip_uint64_t index, QByteArray *contents, QString *error)
    {
        zip_stat_t info;
        // The size must be known, as the buffer is allocated from it in one go; the whole entry is
        // held in memory.
        if (zip_stat_index(m_archive, index, 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE))
            return fail(error, QStringLiteral("cannot read archive entry %1").arg(index));
        const Entry entry(zip_fopen_index(m_archive, index, 0));
        if (!entry)
            return fail(error, QStringLiteral("cannot open archive entry %1").arg(index));
        contents->resize(qsizetype(info.size));
        zip_int64_t done = 0;
        while (done < zip_int64_t(info.size)) {
            const zip_int64_t got =
                zip_fread(entry.get(), contents->data() + done, info.size - zip_uint64_t(done));
            // zip_fread may return less than asked, hence the loop. Nothing or an error before the
            // stated size is reached means the data is cut short or corrupt. An empty entry skips
            // the loop.
            if (got <= 0)
                return fail(error, QStringLiteral("archive entry %1 is damaged").arg(index));
            done += got;
        }
        return true;
    }

    bool extractEntry(zip_uint64_t index, QString *error)
    {
        const char *rawName = zip_get_name(m_archive, index, ZIP_FL_ENC_GUESS);
        const QString name = rawName ? QString::fromUtf8(rawName) : QString();
        const QStringList parts = safeParts(name);
        if (parts.isEmpty())
            return fail(error, QStringLiteral("unsafe archive entry name \"%1\"").arg(name));
        if (!makeParents(parts, error))
            return false;
        const QString path = m_destination + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        const std::optional<mode_t> mode = unixMode(index);
        // Either sign is enough: a trailing slash, or a recorded folder mode on a name without
        // one.
        const bool isFolder = name.endsWith(QLatin1Char('/')) || (mode && S_ISDIR(*mode));
        if (isFolder) {
            // A folder that already exists is accepted, so an entry may follow the files inside it
            // or come twice.
            if (!makeFolder(path, error))
                return false;
            m_folderModes.append({path, mode ? (*mode & permissionBits) : defaultFolderMode});
            return true;
        }
        QByteArray contents;
        if (!readContents(index, &contents, error))
            return false;
        const QByteArray native = QFile::encodeName(path);
        struct stat existing { };
        // Unlike folders, files and links must be new. lstat also notices a dangling link, which
        // opening the file for writing would follow.
        if (lstat(native.constData(), &existing) == 0)
            return fail(error, QStringLiteral("archive holds %1 twice").arg(name));
        // A link's target is stored as the entry's contents, and QByteArray's terminating null
        // makes it usable as a C string. The target is not resolved, so a dangling link is fine.
        if (mode && S_ISLNK(*mode)) {
            if (symlink(contents.constData(), native.constData()) != 0)
                return fail(error, QStringLiteral("cannot create link %1").arg(path));
            return true;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return fail(error, QStringLiteral("cannot write %1").arg(path));
        file.close();
        // Set after writing, so a read-only mode such as 0444 does not stop the file from being
        // filled; chmod also ignores the umask.
        chmod(native.constData(), mode ? (*mode & permissionBits) : defaultFileMode);
        return true;
    }

    zip_t *m_archive;
    QString m_destination;
    QList<FolderMode> m_folderModes;
};

} // namespace

namespace ZipExtractor {

bool isZip(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(localHeaderMagic.size());
    return start == localHeaderMagic || start == emptyArchiveMagic;
}

// The destination must not exist yet, while its parent must. error is written only on failure.
bool extract(const QString &archivePath, const QString &destination, QString *error)
{
    int openError = 0;
    const Archive archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &openError));
    if (!archive) {
        zip_error_t details;
        zip_error_init_with_code(&details, openError);
        *error = QStringLiteral("not a readable zip archive: %1")
                     .arg(QString::fromUtf8(zip_error_strerror(&details)));
        zip_error_fini(&details);
        return false;
    }
    // mkdir fails on an existing folder, so the cleanup below can only remove what this call has
    // created.
    if (!QDir().mkdir(destination)) {
        *error = QStringLiteral("cannot create %1").arg(destination);
        return false;
    }
    Extraction extraction(archive.get(), destination);
    if (extraction.run(error))
        return true;
    // After a failure the collected folder modes have not been applied, so no read-only folder
    // from the archive hinders the removal.
    QDir(destination).removeRecursively();
    return false;
}

} // namespace ZipExtractor
