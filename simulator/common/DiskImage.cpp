/*
 * Builds disk images from folders or single items, reads them back and extracts them. The tree is
 * a list of entries, encoded to bytes, compressed for some formats and stored behind a header with
 * its size and SHA-256; a signature and a ticket follow as a trailer. Building ends in
 * fromEntries() and reading in fromBytes(), and both run treeProblem(), so extractTo() can rely on
 * its rules. The encoded content is kept as bytes and written back unchanged, which keeps
 * contentDigest() the same when only the trailer is replaced.
 */
#include "DiskImage.h"

#include "platform/AtomicFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

constexpr char FileMagic[] = "KSIMDMG1";
// Leaves out the terminating NUL, so 8 bytes are written and compared.
constexpr qsizetype MagicSize = sizeof(FileMagic) - 1;
constexpr quint32 LayoutVersion = 1;
constexpr quint32 SignatureTag = 0x5349474e; // "SIGN"
constexpr quint32 TicketTag = 0x54434b54; // "TCKT"
constexpr qsizetype DigestSize = 32;
// Read, write and execute bits plus setuid, setgid and sticky. The file type bits of st_mode fall
// away, because the kind is stored apart.
constexpr quint32 PermissionBits = 07777;
constexpr qsizetype InflateChunk = 256 * 1024;
constexpr quint32 RootFolderMode = 0755;

// These names decide whether the tree is compressed, not how: all five get the same zlib stream.
const QStringList &compressedFormats()
{
    static const QStringList formats{"UDCO", "UDZO", "UDBZ", "ULFO", "ULMO"};
    return formats;
}

const QStringList &uncompressedFormats()
{
    static const QStringList formats{"UDRW", "UDRO", "UDTO", "UDSP", "UDSB", "UFBI"};
    return formats;
}

// Reads errno, so it has to run before another call that may change it.
QString systemError(const QString &what, const QString &path)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

class ByteWriter final {
public:
    void u8(quint8 value) { m_bytes.append(static_cast<char>(value)); }
    void u16(quint16 value) { integer(value, 2); }
    void u32(quint32 value) { integer(value, 4); }
    void u64(quint64 value) { integer(value, 8); }
    void raw(const QByteArray &bytes) { m_bytes.append(bytes); }
    // The two-byte count holds sizes up to 65,535.
    void blob16(const QByteArray &bytes)
    {
        u16(static_cast<quint16>(bytes.size()));
        raw(bytes);
    }
    void blob32(const QByteArray &bytes)
    {
        u32(static_cast<quint32>(bytes.size()));
        raw(bytes);
    }
    void blob64(const QByteArray &bytes)
    {
        u64(static_cast<quint64>(bytes.size()));
        raw(bytes);
    }
    const QByteArray &bytes() const { return m_bytes; }

private:
    // Writes the highest byte first: u16(0x0102) gives 01 at shift 8, then 02 at shift 0.
    void integer(quint64 value, int size)
    {
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
            m_bytes.append(static_cast<char>((value >> shift) & 0xff));
    }
    QByteArray m_bytes;
};

// Reads big-endian fields; any read past the end marks the reader failed and yields zeros.
class ByteReader final {
public:
    // Keeps a reference, so the bytes must outlive the reader.
    explicit ByteReader(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    // Once set, the flag stays set, so a caller can read a run of fields and test once at the end.
    bool failed() const { return m_failed; }
    qsizetype position() const { return m_position; }
    bool atEnd() const { return m_position == m_bytes.size(); }

    quint8 u8() { return static_cast<quint8>(integer(1)); }
    quint16 u16() { return static_cast<quint16>(integer(2)); }
    quint32 u32() { return static_cast<quint32>(integer(4)); }
    quint64 u64() { return integer(8); }
    QByteArray raw(quint64 size)
    {
        // Compares with the bytes left instead of adding size to the position, so a huge 64-bit
        // length cannot overflow. With 10 bytes left a request for 11 fails and the position stays
        // put.
        if (m_failed || size > static_cast<quint64>(m_bytes.size() - m_position)) {
            m_failed = true;
            return {};
        }
        const QByteArray part = m_bytes.mid(m_position, static_cast<qsizetype>(size));
        m_position += static_cast<qsizetype>(size);
        return part;
    }
    QByteArray blob16() { return raw(u16()); }
    QByteArray blob32() { return raw(u32()); }
    QByteArray blob64() { return raw(u64()); }

private:
    quint64 integer(int size)
    {
        const QByteArray part = raw(static_cast<quint64>(size));
        // After a failed read the part is empty and the loop does not run, which leaves 0.
        quint64 value = 0;
        for (char byte : part)
            value = (value << 8) | static_cast<quint8>(byte);
        return value;
    }

    const QByteArray &m_bytes;
    qsizetype m_position = 0;
    bool m_failed = false;
};

// The empty path stands for the root folder and is accepted, so callers that need a name test for
// that themselves.
bool isValidRelativePath(const QString &path)
{
    if (path.isEmpty())
        return true;
    // System calls end a name at the first NUL, so such a path would reach the disk shortened.
    if (path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](const QString &part) {
        // "/a", "a//b" and "a/" each split into an empty part and "a/../b" holds "..", so all four
        // are refused.
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// "Contents/MacOS/tool" gives "Contents/MacOS"; a name without a slash gives the empty path, the
// root.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// A tree is sound when it starts with the root folder, every path is a plain relative path met
// once, and every entry's parent is a folder listed before it. The last rule is what keeps
// extraction from writing through a link.
QString treeProblem(const QList<DiskImageEntry> &entries)
{
    if (entries.isEmpty() || !entries.first().path.isEmpty()
        || entries.first().kind != DiskImageEntry::Kind::Directory)
        return QStringLiteral("the image has no root folder");
    QSet<QString> folders{QString()};
    QSet<QString> seen{QString()};
    for (qsizetype i = 1; i < entries.size(); ++i) {
        const DiskImageEntry &entry = entries.at(i);
        if (entry.path.isEmpty() || !isValidRelativePath(entry.path))
            return QStringLiteral("the image holds an invalid name \"%1\"").arg(entry.path);
        if (seen.contains(entry.path))
            return QStringLiteral("the image holds \"%1\" twice").arg(entry.path);
        // A link enters seen but not folders. When a link "docs" is followed by "docs/a", the
        // parent "docs" is not found and the tree is refused.
        if (!folders.contains(parentOf(entry.path)))
            return QStringLiteral("the image holds \"%1\" outside a folder").arg(entry.path);
        if (entry.kind == DiskImageEntry::Kind::SymbolicLink && entry.data.isEmpty())
            return QStringLiteral("the image holds a link without a target: \"%1\"").arg(entry.path);
        seen.insert(entry.path);
        if (entry.kind == DiskImageEntry::Kind::Directory)
            folders.insert(entry.path);
    }
    return {};
}

// The root folder alone takes 4 bytes for the count and 1 + 4 + 4 + 8 = 17 for its entry, 21 in
// all. A file "a" holding "hi" adds 1 + 4 + 5 + 10 = 20.
QByteArray encodeTree(const QList<DiskImageEntry> &entries)
{
    ByteWriter writer;
    writer.u32(static_cast<quint32>(entries.size()));
    for (const DiskImageEntry &entry : entries) {
        // The enum's number goes into the file, so renumbering Kind would change what existing
        // images mean.
        writer.u8(static_cast<quint8>(entry.kind));
        writer.u32(entry.mode & PermissionBits);
        writer.blob32(entry.path.toUtf8());
        writer.blob64(entry.kind == DiskImageEntry::Kind::Directory ? QByteArray() : entry.data);
    }
    return writer.bytes();
}

Result<QList<DiskImageEntry>> decodeTree(const QByteArray &tree)
{
    using Failure = Result<QList<DiskImageEntry>>;
    ByteReader reader(tree);
    const quint32 count = reader.u32();
    QList<DiskImageEntry> entries;
    // The count comes from the file and no memory is set aside for it; one that is too large ends
    // the loop once the bytes run out.
    for (quint32 i = 0; i < count && !reader.failed(); ++i) {
        DiskImageEntry entry;
        const quint8 kind = reader.u8();
        // The range test takes Directory as the lowest and SymbolicLink as the highest value of
        // the enum.
        if (kind < static_cast<quint8>(DiskImageEntry::Kind::Directory)
            || kind > static_cast<quint8>(DiskImageEntry::Kind::SymbolicLink))
            return Failure::failure(QStringLiteral("the image holds an item of unknown kind"));
        entry.kind = static_cast<DiskImageEntry::Kind>(kind);
        entry.mode = reader.u32() & PermissionBits;
        const QByteArray name = reader.blob32();
        entry.path = QString::fromUtf8(name);
        // fromUtf8() puts replacement characters in place of invalid bytes, so encoding the path
        // again gives other bytes. Without this test two different stored names could become the
        // same path.
        if (entry.path.toUtf8() != name)
            return Failure::failure(QStringLiteral("the image holds a name that is not UTF-8"));
        entry.data = reader.blob64();
        entries.append(entry);
    }
    // Bytes left over after the last entry count as damage, just as missing ones do.
    if (reader.failed() || !reader.atEnd())
        return Failure::failure(QStringLiteral("the image's folder tree is truncated"));
    const QString problem = treeProblem(entries);
    if (!problem.isEmpty())
        return Failure::failure(problem);
    return entries;
}

QByteArray deflate(const QByteArray &bytes)
{
    // compressBound() gives the largest possible size; compress2() then sets size to the bytes
    // really used, and the buffer is cut to that.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
            reinterpret_cast<const Bytef *>(bytes.constData()), static_cast<uLong>(bytes.size()),
            Z_BEST_COMPRESSION)
        != Z_OK)
        return {};
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

// Inflates at most expectedSize bytes, growing the output as data arrives, so a damaged size
// field cannot make it allocate more than the stream really holds.
Result<QByteArray> inflate(const QByteArray &bytes, quint64 expectedSize)
{
    using Failure = Result<QByteArray>;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return Failure::failure(QStringLiteral("cannot start decompression"));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    QByteArray out;
    int status = Z_OK;
    while (status == Z_OK) {
        // Each round adds room for 262,144 bytes and then shrinks to what arrived: 300,000 bytes
        // come as 262,144 and 37,856. The output pointer is set anew each time because resize()
        // may move the buffer.
        const qsizetype used = out.size();
        out.resize(used + InflateChunk);
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        stream.avail_out = static_cast<uInt>(InflateChunk);
        // The :: picks zlib's function instead of the one defined here. Input that stops too early
        // ends the loop with Z_BUF_ERROR.
        status = ::inflate(&stream, Z_NO_FLUSH);
        out.resize(used + InflateChunk - static_cast<qsizetype>(stream.avail_out));
        // Ends a stream that yields more than announced, with at most one chunk too much in
        // memory.
        if (static_cast<quint64>(out.size()) > expectedSize)
            status = Z_DATA_ERROR;
    }
    inflateEnd(&stream);
    // The stream must have reached its own end, at the announced size and with all input used, so
    // extra bytes behind it are refused too.
    if (status != Z_STREAM_END || static_cast<quint64>(out.size()) != expectedSize || stream.avail_in != 0)
        return Failure::failure(QStringLiteral("the image's compressed data is damaged"));
    return out;
}

// Size and hash are those of the uncompressed tree, so a reader compares them after inflating.
// With format "UDZO" and volume "Demo" the part before the stored tree takes 8 + 4 + 6 + 6 + 8 +
// 32 + 8 = 72 bytes.
QByteArray encodeContent(const QString &format, const QString &volumeName, const QByteArray &tree)
{
    ByteWriter writer;
    writer.raw(QByteArray(FileMagic, MagicSize));
    writer.u32(LayoutVersion);
    writer.blob16(format.toUtf8());
    writer.blob16(volumeName.toUtf8());
    writer.u64(static_cast<quint64>(tree.size()));
    writer.raw(sha256(tree));
    writer.blob64(DiskImage::isCompressedFormat(format) ? deflate(tree) : tree);
    return writer.bytes();
}

Result<DiskImageEntry> entryOf(const fs::path &root, const fs::path &item)
{
    using Failure = Result<DiskImageEntry>;
    const QString itemName = QString::fromStdString(item.string());
    struct stat info { };
    // lstat() describes a link itself, where stat() would describe its target.
    if (::lstat(item.c_str(), &info) != 0)
        return Failure::failure(systemError(QStringLiteral("cannot read"), itemName));
    DiskImageEntry entry;
    // For the root lexically_relative() would give ".", which isValidRelativePath() refuses, so
    // the root gets the empty path. Under "/tmp/src" the item "/tmp/src/a/b" becomes "a/b".
    entry.path =
        item == root ? QString() : QString::fromStdString(item.lexically_relative(root).generic_string());
    entry.mode = info.st_mode & PermissionBits;
    if (S_ISDIR(info.st_mode)) {
        entry.kind = DiskImageEntry::Kind::Directory;
    } else if (S_ISLNK(info.st_mode)) {
        entry.kind = DiskImageEntry::Kind::SymbolicLink;
        std::error_code error;
        // The link's text is stored as it stands and not resolved, so a link to nothing can be
        // stored too.
        entry.data = QByteArray::fromStdString(fs::read_symlink(item, error).string());
        if (error)
            return Failure::failure(QStringLiteral("cannot read the link %1").arg(itemName));
    } else if (S_ISREG(info.st_mode)) {
        entry.kind = DiskImageEntry::Kind::File;
        QFile file(itemName);
        if (!file.open(QIODevice::ReadOnly))
            return Failure::failure(QStringLiteral("cannot read %1: %2").arg(itemName, file.errorString()));
        entry.data = file.readAll();
    } else {
        // Pipes, sockets and devices end here, and one of them makes the whole image fail.
        return Failure::failure(
            QStringLiteral("cannot put %1 in an image: not a file, folder or link").arg(itemName));
    }
    return entry;
}

// The entries of the tree at top, named relative to base, sorted: sorted names put every folder
// before its contents and make the image of a tree reproducible.
Result<QList<DiskImageEntry>> treeEntries(const fs::path &base, const fs::path &top)
{
    using Failure = Result<QList<DiskImageEntry>>;
    std::error_code error;
    std::vector<fs::path> items{top};
    // symlink_status() does not follow links, so a link given as top yields just its own entry.
    // The iterator does not enter linked folders either, which keeps links that form a loop from
    // being walked forever.
    if (fs::is_directory(fs::symlink_status(top, error))) {
        for (auto it = fs::recursive_directory_iterator(top, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            items.push_back(it->path());
    }
    if (error)
        return Failure::failure(
            QStringLiteral("cannot list %1: %2")
                .arg(QString::fromStdString(top.string()), QString::fromStdString(error.message())));
    QList<DiskImageEntry> entries;
    for (const fs::path &item : items) {
        Result<DiskImageEntry> entry = entryOf(base, item);
        if (!entry)
            return Failure::failure(entry.error());
        entries.append(std::move(entry).value());
    }
    // A name sorts before longer names that begin with it, so "a" comes before "a/b" even with
    // "a-b" in between. That gives treeProblem() each parent first, whatever order the file system
    // lists the items in.
    std::sort(entries.begin(), entries.end(),
        [](const DiskImageEntry &a, const DiskImageEntry &b) { return a.path.toUtf8() < b.path.toUtf8(); });
    return entries;
}

// Returns false so that a caller can set the text and leave in one statement; error may be null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool writeFileEntry(const QString &target, const DiskImageEntry &entry, QString *error)
{
    const QByteArray name = QFile::encodeName(target);
    // O_EXCL refuses a name that already exists, even as a link. Mode 0600 keeps the file private
    // until its content is complete.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(error, systemError(QStringLiteral("cannot create"), target));
    qsizetype written = 0;
    while (written < entry.data.size()) {
        const ssize_t part =
            ::write(fd, entry.data.constData() + written, static_cast<size_t>(entry.data.size() - written));
        // A signal can interrupt the call before a byte is written, so it is tried again; a short
        // write only moves the position on.
        if (part < 0 && errno == EINTR)
            continue;
        if (part <= 0) {
            // Built before close(), which may change errno.
            const QString text = systemError(QStringLiteral("cannot write"), target);
            ::close(fd);
            return fail(error, text);
        }
        written += part;
    }
    // fchmod() ignores the umask, which open() applies to its mode. It follows the writes because
    // writing can clear the setuid and setgid bits.
    const bool moded = ::fchmod(fd, entry.mode) == 0;
    // Built even when the mode was set, since errno has to be read before close().
    const QString text = systemError(QStringLiteral("cannot set the mode of"), target);
    ::close(fd);
    return moded || fail(error, text);
}

bool createEntry(const QString &target, const DiskImageEntry &entry, QString *error)
{
    const QByteArray name = QFile::encodeName(target);
    switch (entry.kind) {
    // The root has an empty path and was already made by extractTo(), so mkdir() is skipped for
    // it.
    case DiskImageEntry::Kind::Directory:
        // Made writable first; the final mode is applied once the folder is filled.
        if (!entry.path.isEmpty() && ::mkdir(name.constData(), 0700) != 0)
            return fail(error, systemError(QStringLiteral("cannot create"), target));
        return true;
    // The stored text becomes the target unchanged; the mode of a link is not applied.
    case DiskImageEntry::Kind::SymbolicLink:
        if (::symlink(entry.data.constData(), name.constData()) != 0)
            return fail(error, systemError(QStringLiteral("cannot create the link"), target));
        return true;
    case DiskImageEntry::Kind::File:
        return writeFileEntry(target, entry, error);
    }
    return false;
}

} // namespace

bool DiskImage::isCompressedFormat(const QString &format)
{
    return compressedFormats().contains(format);
}

bool DiskImage::isKnownFormat(const QString &format)
{
    return isCompressedFormat(format) || uncompressedFormats().contains(format);
}

// The folder itself becomes the root of the image: its mode is kept and its name is not. A link to
// a folder is refused, because symlink_status() does not follow it.
Result<DiskImage> DiskImage::fromFolder(
    const QString &folder, const QString &volumeName, const QString &format)
{
    const fs::path root(QFile::encodeName(folder).toStdString());
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(root, error)))
        return Result<DiskImage>::failure(QStringLiteral("%1 is not a folder").arg(folder));
    Result<QList<DiskImageEntry>> entries = treeEntries(root, root);
    if (!entries)
        return Result<DiskImage>::failure(entries.error());
    return fromEntries(entries.value(), volumeName, format);
}

Result<DiskImage> DiskImage::fromItem(const QString &item, const QString &volumeName, const QString &format)
{
    const fs::path path = fs::path(QFile::encodeName(item).toStdString()).lexically_normal();
    // A trailing slash leaves the path without a file name, so "/tmp/Demo.app/" is taken as
    // "/tmp/Demo.app". Names are then relative to "/tmp", which gives "Demo.app" and
    // "Demo.app/Contents".
    const fs::path itemPath = path.has_filename() ? path : path.parent_path();
    Result<QList<DiskImageEntry>> entries = treeEntries(itemPath.parent_path(), itemPath);
    if (!entries)
        return Result<DiskImage>::failure(entries.error());
    // The item's parent folder is not read into the image, so a root entry with mode 0755 is put
    // in front, where treeProblem() expects one.
    QList<DiskImageEntry> tree{{QString(), DiskImageEntry::Kind::Directory, RootFolderMode, {}}};
    tree.append(entries.value());
    return fromEntries(tree, volumeName, format);
}

Result<DiskImage> DiskImage::fromSource(
    const QString &source, const QString &volumeName, const QString &format)
{
    const QFileInfo info(source);
    // exists() follows links, so a link to nothing needs the second test to be accepted.
    if (!info.exists() && !info.isSymLink())
        return Result<DiskImage>::failure(QStringLiteral("%1: No such file or directory").arg(source));
    // A folder "Demo" puts its contents at the top of the image, while "Demo.app" goes in as one
    // item. Whatever the suffix, it counts, so a folder "v1.2" is one item as well.
    const bool plainFolder = info.isDir() && !info.isSymLink() && info.suffix().isEmpty();
    return plainFolder ? fromFolder(info.absoluteFilePath(), volumeName, format)
                       : fromItem(info.absoluteFilePath(), volumeName, format);
}

Result<DiskImage> DiskImage::fromEntries(
    const QList<DiskImageEntry> &entries, const QString &volumeName, const QString &format)
{
    if (!isKnownFormat(format))
        return Result<DiskImage>::failure(QStringLiteral("unknown image format \"%1\"").arg(format));
    // isValidRelativePath() accepts an empty text and slashes, so both are ruled out here; what
    // remains is a single name other than "." and "..".
    if (volumeName.isEmpty() || !isValidRelativePath(volumeName) || volumeName.contains(QLatin1Char('/')))
        return Result<DiskImage>::failure(QStringLiteral("invalid volume name \"%1\"").arg(volumeName));
    const QString problem = treeProblem(entries);
    if (!problem.isEmpty())
        return Result<DiskImage>::failure(problem);
    DiskImage image;
    image.m_volumeName = volumeName;
    image.m_format = format;
    image.m_entries = entries;
    // Brings the entries to the form encodeTree() stores, so that an image just built holds the
    // same entries as one read back from its bytes.
    for (DiskImageEntry &entry : image.m_entries) {
        entry.mode &= PermissionBits;
        if (entry.kind == DiskImageEntry::Kind::Directory)
            entry.data.clear();
    }
    image.m_content = encodeContent(format, volumeName, encodeTree(image.m_entries));
    return image;
}

// Looks only at the first 8 bytes, so a damaged image still gives true; a file that cannot be
// opened gives false.
bool DiskImage::isDiskImage(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && startsAsDiskImage(file.read(MagicSize));
}

bool DiskImage::startsAsDiskImage(const QByteArray &bytes)
{
    return bytes.startsWith(QByteArray(FileMagic, MagicSize));
}

bool DiskImage::isReadOnlyFormat(const QString &format)
{
    // What remains as read-only is the five compressed formats, UDRO and UFBI. An unknown format
    // gives false.
    static const QStringList writable{"UDRW", "UDSP", "UDSB", "UDTO"};
    return isKnownFormat(format) && !writable.contains(format);
}

Result<DiskImage> DiskImage::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<DiskImage>::failure(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    Result<DiskImage> image = fromBytes(file.readAll());
    if (!image)
        return Result<DiskImage>::failure(QStringLiteral("%1: %2").arg(path, image.error()));
    return image;
}

Result<DiskImage> DiskImage::fromBytes(const QByteArray &bytes)
{
    using Failure = Result<DiskImage>;
    ByteReader reader(bytes);
    if (reader.raw(MagicSize) != QByteArray(FileMagic, MagicSize))
        return Failure::failure(QStringLiteral("not a disk image"));
    if (reader.u32() != LayoutVersion)
        return Failure::failure(QStringLiteral("unsupported disk image version"));
    DiskImage image;
    // The fields are read in a row without tests in between: after a read past the end the later
    // ones come out empty or zero, and the single test below catches it.
    image.m_format = QString::fromUtf8(reader.blob16());
    image.m_volumeName = QString::fromUtf8(reader.blob16());
    const quint64 treeSize = reader.u64();
    const QByteArray treeDigest = reader.raw(DigestSize);
    const QByteArray stored = reader.blob64();
    // Marks the end of the content that contentDigest() covers, before the trailer begins.
    const qsizetype contentEnd = reader.position();
    const quint32 signatureTag = reader.u32();
    image.m_signature = reader.blob32();
    const quint32 ticketTag = reader.u32();
    image.m_ticket = reader.blob32();
    // Both tags are required even when there is no signature or ticket; the trailer is then 16
    // bytes, two tags and two lengths of 0.
    if (reader.failed() || !reader.atEnd() || signatureTag != SignatureTag || ticketTag != TicketTag)
        return Failure::failure(QStringLiteral("the disk image is truncated or damaged"));
    if (!isKnownFormat(image.m_format) || image.m_volumeName.isEmpty()
        || !isValidRelativePath(image.m_volumeName) || image.m_volumeName.contains(QLatin1Char('/')))
        return Failure::failure(QStringLiteral("the disk image's header is damaged"));

    QByteArray tree = stored;
    if (image.isCompressed()) {
        Result<QByteArray> inflated = inflate(stored, treeSize);
        if (!inflated)
            return Failure::failure(inflated.error());
        tree = std::move(inflated).value();
    }
    // An uncompressed tree has its size compared only here; for a compressed one inflate() has
    // done so already.
    if (static_cast<quint64>(tree.size()) != treeSize || sha256(tree) != treeDigest)
        return Failure::failure(QStringLiteral("the disk image's checksum does not match its contents"));
    Result<QList<DiskImageEntry>> entries = decodeTree(tree);
    if (!entries)
        return Failure::failure(entries.error());
    image.m_entries = std::move(entries).value();
    // Keeps the bytes as they were read. Encoding the tree again could compress it to different
    // bytes and so change the digest that signatures are made from.
    image.m_content = bytes.left(contentEnd);
    return image;
}

QByteArray DiskImage::toBytes() const
{
    ByteWriter writer;
    writer.raw(m_content);
    writer.u32(SignatureTag);
    writer.blob32(m_signature);
    writer.u32(TicketTag);
    writer.blob32(m_ticket);
    return writer.bytes();
}

bool DiskImage::write(const QString &path, QString *error) const
{
    if (const Result<void> written = AtomicFile::write(path, toBytes()); !written)
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, written.error()));
    return true;
}

bool DiskImage::extractTo(const QString &folder, QString *error) const
{
    const QByteArray rootName = QFile::encodeName(folder);
    // mkdir() fails on a folder that already exists, so extraction does not mix with earlier
    // content, and the removal below deletes only what was made here.
    if (::mkdir(rootName.constData(), 0700) != 0)
        return fail(error, systemError(QStringLiteral("cannot create"), folder));
    for (const DiskImageEntry &entry : m_entries) {
        const QString target = entry.path.isEmpty() ? folder : folder + QLatin1Char('/') + entry.path;
        if (!createEntry(target, entry, error)) {
            // The error text already holds the cause, so the result of the removal is ignored.
            std::error_code ignored;
            fs::remove_all(fs::path(rootName.toStdString()), ignored);
            return false;
        }
    }
    // Deepest folders first, so a read-only folder never blocks filling its parent.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if (it->kind != DiskImageEntry::Kind::Directory)
            continue;
        // For the entries "", "a" and "a/b" the modes are set on "a/b", then "a", then the root. A
        // parent that lost its execute permission first could keep chmod() from reaching the
        // folder inside.
        const QString target = it->path.isEmpty() ? folder : folder + QLatin1Char('/') + it->path;
        if (::chmod(QFile::encodeName(target).constData(), it->mode) != 0)
            return fail(error, systemError(QStringLiteral("cannot set the mode of"), target));
    }
    return true;
}

QByteArray DiskImage::contentDigest() const
{
    // Covers the header, with format and volume name, as well as the tree, but not the trailer.
    return sha256(m_content);
}

bool DiskImage::writeSignature(const QString &imagePath, const QByteArray &signature, QString *error)
{
    // The whole image is read and checked first, so a damaged file is reported and left as it is.
    Result<DiskImage> image = read(imagePath);
    if (!image)
        return fail(error, image.error());
    image.value().setSignature(signature);
    return image.value().write(imagePath, error);
}

bool DiskImage::writeTicket(const QString &imagePath, const QByteArray &ticket, QString *error)
{
    Result<DiskImage> image = read(imagePath);
    if (!image)
        return fail(error, image.error());
    // The content bytes pass through as they were read, so contentDigest() stays the same with the
    // ticket added.
    image.value().setTicket(ticket);
    return image.value().write(imagePath, error);
}
