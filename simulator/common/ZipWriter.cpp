/*
 * Lists a file or folder tree, adds each item to a libzip archive and writes it out at the end.
 * The listing is finished before the archive is opened, so an archive placed inside the source
 * tree is not met as a new file during the walk. libzip reads file contents only when the archive
 * is closed, so the source files must stay in place until then. Leaving early on an error discards
 * the pending archive.
 */
#include "ZipWriter.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

constexpr int ExternalModeShift = 16;

QString systemError(const QString &path, int code)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
}

struct Item {
    fs::path path;
    std::string name; // in the archive; folders end with '/'
};

// The items in archive order: every folder before its contents, siblings sorted.
std::vector<Item> collect(
    const fs::path &source, bool keepParent, bool sourceIsFolder, std::error_code &error)
{
    std::vector<Item> items;
    // For /tmp/Foo/a/b.txt the name is "Foo/a/b.txt" with the parent kept and "a/b.txt" without
    // it.
    const std::string top = keepParent || !sourceIsFolder ? source.filename().string() + "/" : std::string();
    if (!sourceIsFolder) {
        items.push_back({source, source.filename().string()});
        return items;
    }
    if (!top.empty())
        items.push_back({source, top});
    for (auto it = fs::recursive_directory_iterator(source, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // is_directory follows links, so a link to a folder has to be ruled out separately; it is
        // archived as a link and not walked into.
        const bool folder = it->is_directory(error) && !it->is_symlink(error);
        items.push_back(
            {it->path(), top + it->path().lexically_relative(source).generic_string() + (folder ? "/" : "")});
    }
    // The trailing '/' makes a folder's name a prefix of its contents' names, which puts the
    // folder first.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.name < b.name; });
    return items;
}

// Owns the libzip handle from opening to close. The constructor cannot answer a failure, so isOpen
// must be checked before add, and no add may follow a successful close.
class Archive final {
public:
    explicit Archive(const QString &path)
        : m_path(path)
    {
        int code = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!m_zip) {
            zip_error_t zipError;
            zip_error_init_with_code(&zipError, code);
            m_error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(zip_error_strerror(&zipError)));
            zip_error_fini(&zipError);
        }
    }
    ~Archive()
    {
        // Reached with a handle only when close was not called or failed; the pending changes are
        // dropped.
        if (m_zip)
            zip_discard(m_zip);
    }
    // A copy would discard the same handle a second time.
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    QString error() const { return m_error; }
    bool isOpen() const { return m_zip != nullptr; }

    bool add(const Item &item)
    {
        struct stat info { };
        // lstat describes a link itself, not what it points to, so links keep their own type and
        // mode.
        if (::lstat(item.path.c_str(), &info) != 0)
            return fail(systemError(QString::fromStdString(item.path.string()), errno));
        zip_int64_t index = -1;
        if (S_ISDIR(info.st_mode))
            index = zip_dir_add(m_zip, item.name.c_str(), ZIP_FL_ENC_UTF_8);
        else if (S_ISLNK(info.st_mode))
            index = addLink(item);
        else if (S_ISREG(info.st_mode))
            index = addFile(item);
        else
            return fail(QStringLiteral("%1: cannot archive a special file")
                            .arg(QString::fromStdString(item.path.string())));
        if (index < 0)
            return fail(zipError());
        // The whole mode, type bits included, goes into the upper half: 0100644 becomes
        // 0x81A40000. ZipExtractor shifts it back to tell links from files.
        const zip_uint32_t attributes = static_cast<zip_uint32_t>(info.st_mode) << ExternalModeShift;
        if (zip_file_set_external_attributes(m_zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, attributes) != 0
            || zip_file_set_mtime(m_zip, zip_uint64_t(index), info.st_mtime, 0) != 0)
            return fail(zipError());
        return true;
    }

    bool close()
    {
        // Must be counted first, as a successful zip_close frees the handle.
        const bool empty = zip_get_num_entries(m_zip, 0) == 0;
        if (zip_close(m_zip) != 0)
            return fail(zipError());
        // Cleared only after success: on failure zipError still needs the handle, and the
        // destructor then discards it.
        m_zip = nullptr;
        return !empty || writeEmptyArchive();
    }

private:
    // libzip writes no file for an archive without entries; ditto writes the end record alone.
    bool writeEmptyArchive()
    {
        QFile file(m_path);
        // The four-byte signature and 18 zero bytes make up the 22-byte end record, with all
        // counts and sizes zero. This case arises for an empty folder whose parent is not kept.
        const QByteArray endRecord = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(endRecord) != endRecord.size())
            return fail(QStringLiteral("%1: %2").arg(m_path, file.errorString()));
        return true;
    }

    zip_int64_t addFile(const Item &item)
    {
        zip_source_t *source = zip_source_file(m_zip, item.path.c_str(), 0, 0);
        if (!source)
            return -1;
        const zip_int64_t index = zip_file_add(m_zip, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // Once added, the source belongs to the archive; after a failed add it still has to be
        // freed here.
        if (index < 0) {
            zip_source_free(source);
            return -1;
        }
        zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
        return index;
    }

    // A link is an entry whose data is the link's target, stored uncompressed as unzip expects.
    zip_int64_t addLink(const Item &item)
    {
        std::error_code linkError;
        const std::string target = fs::read_symlink(item.path, linkError).string();
        if (linkError)
            return -1;
        // libzip reads the data at close, long after the local string is gone, so it gets a copy.
        // It releases that copy with free, hence malloc.
        void *copy = std::malloc(target.size() + 1);
        if (!copy)
            return -1;
        std::memcpy(copy, target.c_str(), target.size() + 1);
        // The last argument hands the copy to the source, so from here on freeing the source frees
        // the copy too. The size leaves out the terminating zero.
        zip_source_t *source = zip_source_buffer(m_zip, copy, target.size(), 1);
        if (!source) {
            std::free(copy);
            return -1;
        }
        const zip_int64_t index = zip_file_add(m_zip, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return -1;
        }
        zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
        return index;
    }

    QString zipError() const { return QString::fromUtf8(zip_strerror(m_zip)); }

    bool fail(const QString &text)
    {
        m_error = text;
        return false;
    }

    QString m_path;
    zip_t *m_zip = nullptr;
    QString m_error;
};

} // namespace

bool ZipWriter::write(const QString &source, const QString &archive, bool keepParent, QString *error)
{
    const fs::path sourcePath = fs::path(QFile::encodeName(source).toStdString()).lexically_normal();
    // "/tmp/Foo/" has an empty file name; dropping the slash gives "/tmp/Foo", so the parent's
    // name is known and lstat sees a link as a link.
    const fs::path cleanSource = sourcePath.has_filename() ? sourcePath : sourcePath.parent_path();
    struct stat info { };
    if (::lstat(cleanSource.c_str(), &info) != 0) {
        *error = systemError(source, errno);
        return false;
    }
    std::error_code listError;
    const std::vector<Item> items = collect(cleanSource, keepParent, S_ISDIR(info.st_mode), listError);
    if (listError) {
        *error = QStringLiteral("%1: %2").arg(source, QString::fromStdString(listError.message()));
        return false;
    }
    Archive zip(archive);
    if (!zip.isOpen()) {
        *error = zip.error();
        return false;
    }
    for (const Item &item : items) {
        if (!zip.add(item)) {
            *error = zip.error();
            return false;
        }
    }
    if (!zip.close()) {
        *error = zip.error();
        return false;
    }
    return true;
}
