/*
 * Builds, reads and unpacks xar-based installer packages held wholly in memory. When building,
 * TocWriter turns a list of entries into an XML table of contents plus a heap of file bytes, and
 * fromEntries joins them behind a big-endian header. When reading, fromBytes takes off the outer
 * trailer blocks, checks header, checksum and sizes, then lets TocReader rebuild the entries from
 * the XML and the heap. The finished content bytes are stored beside the entries, and the digest
 * and the written file come from those bytes rather than from a new build. Unpacking hands the
 * entries to DiskImage, which wants a root entry that packages themselves do not carry.
 */
#include "FlatPackage.h"

#include "TrailerBlock.h"
#include "platform/AtomicFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <array>

namespace {

constexpr char XarMagic[] = "xar!";
// The header fields add up to this: 4 magic, 2 header size, 2 version, 8 compressed size, 8 plain
// size and 4 checksum kind make 28 bytes.
constexpr quint16 XarHeaderSize = 28;
constexpr quint16 XarVersion = 1;
constexpr quint32 XarChecksumSha1 = 1;
// The heap opens with the table's own SHA-1 digest, so the first file's data starts at heap offset
// 20, and the reader refuses smaller offsets.
constexpr qsizetype Sha1Size = 20;
// Bounds the unpacked size a header may claim, which also keeps that size within the 32-bit length
// that qUncompress reads.
constexpr quint64 MaximumTocSize = 64ull * 1024 * 1024;
constexpr quint32 DefaultFileMode = 0644;
constexpr quint32 DefaultFolderMode = 0755;
constexpr quint32 PermissionBits = 07777;
const QString OctetStream = QStringLiteral("application/octet-stream");
const QString PayloadFolder = QStringLiteral("Payload");

// The type argument fixes the width written, so callers name it: 28 as quint16 becomes the bytes
// 00 1C, while as quint32 it would take four bytes and shift the fields behind it.
template <typename T> void appendBig(QByteArray &out, T value)
{
    std::array<char, sizeof(T)> raw{};
    qToBigEndian(value, raw.data());
    out.append(raw.data(), raw.size());
}

// These words must stay in step with the ones TocReader::readFile compares against; a word it does
// not know is read back as a plain file.
QString kindName(DiskImageEntry::Kind kind)
{
    switch (kind) {
    case DiskImageEntry::Kind::Directory:
        return QStringLiteral("directory");
    case DiskImageEntry::Kind::SymbolicLink:
        return QStringLiteral("symlink");
    case DiskImageEntry::Kind::File:
        break;
    }
    return QStringLiteral("file");
}

// Gives "a/b" for "a/b/c" and an empty string for a top-level "a". TocWriter uses that empty
// string as the key of the top level.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A name must be exactly one path component. Since paths are built by joining names, a slash or
// ".." let through here could move an entry out of its parent folder.
bool isValidName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString sha1Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Writes the table of contents and collects the heap.
class TocWriter {
public:
    explicit TocWriter(const QList<DiskImageEntry> &entries)
        : m_entries(entries)
    {
        // Groups entry indexes by parent path, keeping siblings in the order given. An entry with
        // an empty path would be listed as its own child and make writeChildren recurse without
        // end, so the list must not hold a volume root.
        for (qsizetype i = 0; i < entries.size(); ++i)
            m_children[parentOf(entries[i].path)].append(i);
    }

    // Returns the XML and hands the heap over through heapData. The heap is filled while the XML
    // is written, because each data element records where its bytes will land.
    QByteArray toc(QByteArray &heapData)
    {
        QByteArray xml;
        QXmlStreamWriter w(&xml);
        w.setAutoFormatting(true);
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("xar"));
        w.writeStartElement(QStringLiteral("toc"));
        w.writeStartElement(QStringLiteral("checksum"));
        w.writeAttribute(QStringLiteral("style"), QStringLiteral("sha1"));
        w.writeTextElement(QStringLiteral("offset"), QStringLiteral("0"));
        w.writeTextElement(QStringLiteral("size"), QString::number(Sha1Size));
        w.writeEndElement();
        // The current time goes into the table, so building the same entries twice can give
        // different bytes and a different digest.
        w.writeTextElement(
            QStringLiteral("creation-time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        m_heap.clear();
        writeChildren(w, QString());
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndDocument();
        heapData = m_heap;
        return xml;
    }

private:
    // Starts from the empty parent and goes down depth first. An entry whose parent folder is not
    // in the list is not reached and so gets no file element.
    void writeChildren(QXmlStreamWriter &w, const QString &parent)
    {
        for (qsizetype index : m_children.value(parent))
            writeFile(w, m_entries[index]);
    }

    void writeFile(QXmlStreamWriter &w, const DiskImageEntry &entry)
    {
        w.writeStartElement(QStringLiteral("file"));
        w.writeAttribute(QStringLiteral("id"), QString::number(++m_nextId));
        w.writeTextElement(QStringLiteral("name"), nameOf(entry.path));
        w.writeTextElement(QStringLiteral("type"), kindName(entry.kind));
        // Octal with a leading zero: 0755 is written as "0755". The reader parses it in base 8, so
        // the two must change together.
        w.writeTextElement(
            QStringLiteral("mode"), QStringLiteral("0%1").arg(entry.mode & PermissionBits, 0, 8));
        if (entry.kind == DiskImageEntry::Kind::SymbolicLink) {
            w.writeStartElement(QStringLiteral("link"));
            w.writeAttribute(QStringLiteral("type"), QStringLiteral("file"));
            w.writeCharacters(QString::fromUtf8(entry.data));
            w.writeEndElement();
        } else if (entry.kind == DiskImageEntry::Kind::File) {
            writeData(w, entry.data);
        }
        // Children are nested inside their parent's element and come after its name, which the
        // reader needs in order to build their paths.
        writeChildren(w, entry.path);
        w.writeEndElement();
    }

    void writeData(QXmlStreamWriter &w, const QByteArray &data)
    {
        const QString size = QString::number(data.size());
        w.writeStartElement(QStringLiteral("data"));
        w.writeTextElement(QStringLiteral("length"), size);
        // Computed before the bytes are appended below. With an empty heap a 5-byte file gets
        // offset 20, and the next file gets 25.
        w.writeTextElement(QStringLiteral("offset"), QString::number(Sha1Size + m_heap.size()));
        w.writeTextElement(QStringLiteral("size"), size);
        w.writeEmptyElement(QStringLiteral("encoding"));
        w.writeAttribute(QStringLiteral("style"), OctetStream);
        // Data is stored uncompressed, so the extracted and archived forms are the same bytes and
        // share one checksum, just as length and size share one number.
        for (const QString &name :
            {QStringLiteral("extracted-checksum"), QStringLiteral("archived-checksum")}) {
            w.writeStartElement(name);
            w.writeAttribute(QStringLiteral("style"), QStringLiteral("sha1"));
            w.writeCharacters(sha1Hex(data));
            w.writeEndElement();
        }
        w.writeEndElement();
        m_heap.append(data);
    }

    const QList<DiskImageEntry> &m_entries;
    QMap<QString, QList<qsizetype>> m_children;
    QByteArray m_heap;
    int m_nextId = 0;
};

// Reads the table of contents back into entries, checking every offset against the heap.
class TocReader {
public:
    TocReader(const QByteArray &toc, const QByteArray &heap)
        : m_xml(toc)
        , m_heap(heap)
    {
    }

    // Only top-level file elements are met here, since readFile consumes the nested ones. Problems
    // are collected in m_error and turned into a failure at the end, so no partly read list gets
    // out.
    Result<QList<DiskImageEntry>> read()
    {
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement() && m_xml.name() == QLatin1String("file"))
                readFile(QString());
        }
        // An XML error replaces an earlier message, because a cut-off document also shows up as
        // follow-on problems such as a missing name.
        if (m_xml.hasError())
            m_error = QStringLiteral("damaged table of contents: ") + m_xml.errorString();
        if (!m_error.isEmpty())
            return Result<QList<DiskImageEntry>>::failure(m_error);
        return m_entries;
    }

private:
    // Reads one file element up to its end tag and calls itself for nested ones. The slot reserved
    // in m_entries is addressed by index, as the recursive calls append to the same list and may
    // move its storage.
    void readFile(const QString &parent)
    {
        DiskImageEntry entry;
        entry.mode = DefaultFileMode;
        QString name;
        QString type;
        QList<qsizetype> childStarts;
        const qsizetype index = m_entries.size();
        m_entries.append(entry); // filled in at the end, so parents stay before children
        while (m_xml.readNextStartElement()) {
            const auto element = m_xml.name();
            if (element == QLatin1String("name")) {
                name = m_xml.readElementText();
            } else if (element == QLatin1String("type")) {
                type = m_xml.readElementText();
            } else if (element == QLatin1String("mode")) {
                bool ok = false;
                entry.mode = m_xml.readElementText().toUInt(&ok, 8) & PermissionBits;
                if (!ok)
                    fail(QStringLiteral("bad mode"));
            } else if (element == QLatin1String("link")) {
                entry.data = m_xml.readElementText().toUtf8();
            } else if (element == QLatin1String("data")) {
                entry.data = readData();
            } else if (element == QLatin1String("file")) {
                // The children's paths need this folder's name, so it has to come before the first
                // nested file element. Stopping early leaves a placeholder entry behind, but the
                // recorded error makes read() fail.
                if (!isValidName(name)) {
                    fail(QStringLiteral("bad entry name"));
                    return;
                }
                readFile(parent.isEmpty() ? name : parent + QLatin1Char('/') + name);
            } else {
                m_xml.skipCurrentElement();
            }
        }
        // Also catches a file element that has no name at all.
        if (!isValidName(name))
            fail(QStringLiteral("bad entry name"));
        entry.path = parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
        entry.kind = type == QLatin1String("directory") ? DiskImageEntry::Kind::Directory
            : type == QLatin1String("symlink")          ? DiskImageEntry::Kind::SymbolicLink
                                                        : DiskImageEntry::Kind::File;
        m_entries[index] = entry;
    }

    // Returns the file's bytes cut from the heap, or an empty array after recording an error.
    // Offset and size start at -1, so leaving out either element is refused by the range check.
    QByteArray readData()
    {
        qint64 offset = -1;
        qint64 size = -1;
        QString encoding;
        QString checksum;
        while (m_xml.readNextStartElement()) {
            const auto element = m_xml.name();
            if (element == QLatin1String("offset"))
                offset = m_xml.readElementText().toLongLong();
            else if (element == QLatin1String("size"))
                size = m_xml.readElementText().toLongLong();
            else if (element == QLatin1String("encoding")) {
                // The attributes belong to the current start tag and must be read before skipping
                // moves the reader on.
                encoding = m_xml.attributes().value(QStringLiteral("style")).toString();
                m_xml.skipCurrentElement();
            } else if (element == QLatin1String("extracted-checksum"))
                checksum = m_xml.readElementText();
            else
                m_xml.skipCurrentElement();
        }
        // Size is subtracted from the heap length instead of added to the offset, so huge numbers
        // cannot overflow. With a 30-byte heap, offset 20 and size 10 pass (20 > 20 is false),
        // while size 11 fails (20 > 19). A size of 0 at the heap's end is valid and gives an empty
        // file.
        if (encoding != OctetStream || offset < Sha1Size || size < 0 || offset > m_heap.size() - size) {
            fail(QStringLiteral("bad file data"));
            return QByteArray();
        }
        const QByteArray data = m_heap.mid(offset, size);
        // The checksum is optional: data without one is accepted as it is, and hex digits match in
        // either case.
        if (!checksum.isEmpty() && checksum.compare(sha1Hex(data), Qt::CaseInsensitive) != 0)
            fail(QStringLiteral("file data does not match its checksum"));
        return data;
    }

    // Keeps the first problem, as later ones are often consequences of it.
    void fail(const QString &why)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("damaged table of contents: ") + why;
    }

    QXmlStreamReader m_xml;
    // Held by reference, so the heap passed in must outlive the reader.
    const QByteArray &m_heap;
    QList<DiskImageEntry> m_entries;
    QString m_error;
};

QByteArray distributionScript(const QString &identifier, const QString &version, const QString &component)
{
    // The values are escaped because they land in XML attributes and text. Passing all of them to
    // one arg call replaces the markers in a single pass, so a "%2" inside the identifier is not
    // taken for a marker.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<installer-gui-script minSpecVersion=\"2\">\n"
                          "    <pkg-ref id=\"%1\"/>\n"
                          "    <choices-outline>\n"
                          "        <line choice=\"default\"><line choice=\"%1\"/></line>\n"
                          "    </choices-outline>\n"
                          "    <choice id=\"default\"/>\n"
                          "    <choice id=\"%1\" visible=\"false\"><pkg-ref id=\"%1\"/></choice>\n"
                          "    <pkg-ref id=\"%1\" version=\"%2\" onConclusion=\"none\">#%3</pkg-ref>\n"
                          "</installer-gui-script>\n")
        .arg(identifier.toHtmlEscaped(), version.toHtmlEscaped(), component.toHtmlEscaped())
        .toUtf8();
}

QByteArray packageInfo(const QString &identifier, const QString &version, const QString &installLocation)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<pkg-info format-version=\"2\" identifier=\"%1\" version=\"%2\" "
                          "install-location=\"%3\" auth=\"root\">\n"
                          "    <payload/>\n"
                          "</pkg-info>\n")
        .arg(identifier.toHtmlEscaped(), version.toHtmlEscaped(), installLocation.toHtmlEscaped())
        .toUtf8();
}

DiskImageEntry fileEntry(const QString &path, const QByteArray &data)
{
    return DiskImageEntry{path, DiskImageEntry::Kind::File, DefaultFileMode, data};
}

} // namespace

bool FlatPackage::isFlatPackage(const QString &path)
{
    // A file that cannot be opened counts as not a package, without reporting why.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && startsAsFlatPackage(file.read(4));
}

bool FlatPackage::startsAsFlatPackage(const QByteArray &bytes)
{
    return bytes.startsWith(XarMagic);
}

// Entries go in without a root and with each parent folder present in the list. They are kept as
// given, not read back from the built bytes.
Result<FlatPackage> FlatPackage::fromEntries(const QList<DiskImageEntry> &entries)
{
    QByteArray heapData;
    const QByteArray toc = TocWriter(entries).toc(heapData);
    const QByteArray compressed = qCompress(toc).mid(4); // qCompress prefixes the length
    QByteArray content;
    // The explicit 4 leaves out the string's terminating zero, which would shift the header.
    content.append(XarMagic, 4);
    appendBig<quint16>(content, XarHeaderSize);
    appendBig<quint16>(content, XarVersion);
    appendBig<quint64>(content, quint64(compressed.size()));
    appendBig<quint64>(content, quint64(toc.size()));
    appendBig<quint32>(content, XarChecksumSha1);
    content.append(compressed);
    // The digest covers the compressed table, not the XML, and sits first in the heap, matching
    // the offset 0 and size 20 that the table declares for it.
    content.append(QCryptographicHash::hash(compressed, QCryptographicHash::Sha1));
    content.append(heapData);
    FlatPackage package;
    package.m_entries = entries;
    package.m_content = content;
    return package;
}

// Lays out one component folder next to the Distribution script and puts the source tree under its
// Payload folder. Fails when the source folder cannot be read as a tree.
Result<FlatPackage> FlatPackage::fromPayloadFolder(const QString &payloadFolder, const QString &identifier,
    const QString &version, const QString &installLocation)
{
    const auto tree = DiskImage::fromFolder(payloadFolder, QStringLiteral("Payload"));
    if (!tree)
        return Result<FlatPackage>::failure(tree.error());
    // The last dotted part names the component: "com.example.app" gives "app.pkg". The ".pkg"
    // ending matters, as extractPayloadTo finds payloads by it.
    const QString component = identifier.section(QLatin1Char('.'), -1) + QStringLiteral(".pkg");
    QList<DiskImageEntry> entries{
        fileEntry(QStringLiteral("Distribution"), distributionScript(identifier, version, component)),
        DiskImageEntry{component, DiskImageEntry::Kind::Directory, DefaultFolderMode, {}},
        fileEntry(
            component + QStringLiteral("/PackageInfo"), packageInfo(identifier, version, installLocation)),
        DiskImageEntry{component + QLatin1Char('/') + PayloadFolder, DiskImageEntry::Kind::Directory,
            DefaultFolderMode, {}}};
    for (const DiskImageEntry &entry : tree->entries()) {
        // The tree's root is already represented by the Payload entry above; adding it again would
        // give a path ending in a slash.
        if (entry.path.isEmpty())
            continue;
        DiskImageEntry moved = entry;
        moved.path = component + QLatin1Char('/') + PayloadFolder + QLatin1Char('/') + entry.path;
        entries.append(moved);
    }
    return fromEntries(entries);
}

Result<FlatPackage> FlatPackage::fromBytes(const QByteArray &bytes)
{
    // The ticket is the outermost block, so it comes off first and the signature is looked for in
    // what remains. This mirrors the order in toBytes().
    const TrailerBlock::Split ticket = TrailerBlock::split(bytes, TrailerBlock::TicketMagic);
    const TrailerBlock::Split signature = TrailerBlock::split(ticket.content, TrailerBlock::SignatureMagic);
    const QByteArray &content = signature.content;
    auto failure = [](const QString &why) { return Result<FlatPackage>::failure(why); };
    // The length check also makes the fixed-offset reads below stay inside the buffer.
    if (content.size() < XarHeaderSize || !content.startsWith(XarMagic))
        return failure(QStringLiteral("not a flat package"));
    const quint16 headerSize = qFromBigEndian<quint16>(content.constData() + 4);
    const quint64 compressedSize = qFromBigEndian<quint64>(content.constData() + 8);
    const quint64 tocSize = qFromBigEndian<quint64>(content.constData() + 16);
    // The compressed size is compared on its own first, so the sum after it cannot wrap around.
    // The sum also demands room for the 20-byte digest, and a longer header than 28 bytes is
    // accepted and skipped.
    if (headerSize < XarHeaderSize || compressedSize > quint64(content.size())
        || quint64(headerSize) + compressedSize + Sha1Size > quint64(content.size())
        || tocSize > MaximumTocSize)
        return failure(QStringLiteral("damaged package header"));
    const QByteArray compressed = content.mid(headerSize, qsizetype(compressedSize));
    const QByteArray heap = content.mid(headerSize + qsizetype(compressedSize));
    if (heap.left(Sha1Size) != QCryptographicHash::hash(compressed, QCryptographicHash::Sha1))
        return failure(QStringLiteral("table of contents does not match its checksum"));
    // qUncompress expects the unpacked length as four big-endian bytes in front, the prefix that
    // fromEntries cut off. The result must still match the header's size exactly.
    QByteArray prefixed;
    appendBig<quint32>(prefixed, quint32(tocSize));
    const QByteArray toc = qUncompress(prefixed + compressed);
    if (toc.isEmpty() || quint64(toc.size()) != tocSize)
        return failure(QStringLiteral("damaged table of contents"));
    auto entries = TocReader(toc, heap).read();
    if (!entries)
        return failure(entries.error());
    FlatPackage package;
    package.m_entries = std::move(entries).value();
    package.m_content = content;
    package.m_signature = signature.block;
    package.m_ticket = ticket.block;
    return package;
}

Result<FlatPackage> FlatPackage::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<FlatPackage>::failure(file.errorString());
    return fromBytes(file.readAll());
}

// The signature is appended before the ticket, so adding a ticket later leaves the signed part of
// the file as it was. Empty blocks are left out entirely.
QByteArray FlatPackage::toBytes() const
{
    QByteArray bytes = m_content;
    if (!m_signature.isEmpty())
        bytes = TrailerBlock::append(bytes, m_signature, TrailerBlock::SignatureMagic);
    if (!m_ticket.isEmpty())
        bytes = TrailerBlock::append(bytes, m_ticket, TrailerBlock::TicketMagic);
    return bytes;
}

bool FlatPackage::write(const QString &path, QString *error) const
{
    const Result<void> written = AtomicFile::write(path, toBytes());
    // The message is set only on failure; on success the caller's string stays untouched.
    if (!written && error)
        *error = written.error();
    return written.ok();
}

QByteArray FlatPackage::contentDigest() const
{
    // Neither signature nor ticket is part of m_content, so setting them does not change this
    // value.
    return QCryptographicHash::hash(m_content, QCryptographicHash::Sha256);
}

bool FlatPackage::extractPayloadTo(const QString &folder, QString *error) const
{
    // The stored entries have no root, but a DiskImage tree must begin with one, so it is added by
    // hand.
    QList<DiskImageEntry> payload{
        DiskImageEntry{QString(), DiskImageEntry::Kind::Directory, DefaultFolderMode, {}}};
    for (const DiskImageEntry &entry : m_entries) {
        const QStringList parts = entry.path.split(QLatin1Char('/'));
        // At least three parts are needed to be inside a payload: "app.pkg/Payload/Foo/x" becomes
        // "Foo/x", while "app.pkg/Payload" itself has two and is skipped because the root stands
        // for it. Payloads of several components would be gathered into the same tree.
        if (parts.size() < 3 || !parts[0].endsWith(QLatin1String(".pkg")) || parts[1] != PayloadFolder)
            continue;
        DiskImageEntry moved = entry;
        moved.path = parts.mid(2).join(QLatin1Char('/'));
        payload.append(moved);
    }
    const auto tree = DiskImage::fromEntries(payload, QStringLiteral("Payload"));
    if (!tree) {
        if (error)
            *error = tree.error();
        return false;
    }
    return tree->extractTo(folder, error);
}

// Unpacks the package's own layout, with Distribution and the component folders at the top, where
// extractPayloadTo gives only the payload's contents.
bool FlatPackage::expandTo(const QString &folder, QString *error) const
{
    QList<DiskImageEntry> all{
        DiskImageEntry{QString(), DiskImageEntry::Kind::Directory, DefaultFolderMode, {}}};
    all.append(m_entries);
    const auto tree = DiskImage::fromEntries(all, QStringLiteral("Package"));
    if (!tree) {
        if (error)
            *error = tree.error();
        return false;
    }
    return tree->extractTo(folder, error);
}
