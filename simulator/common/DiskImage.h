#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One item of an image's tree. The volume's root is the entry with the empty path and comes first;
// every other entry follows its parent folder.
struct DiskImageEntry {
    enum class Kind : quint8 { Directory = 1, File = 2, SymbolicLink = 3 };

    QString path; // relative to the volume's root, '/'-separated, no empty, "." or ".." parts
    Kind kind = Kind::File;
    quint32 mode = 0; // permission bits (07777); ignored for links
    QByteArray data; // a file's contents or a link's target

    bool operator==(const DiskImageEntry &other) const = default;
};

// The simulator's disk-image file. A real UDIF image cannot be made on Linux, so this format
// stands in: one file holding a volume name, a format name ("UDZO", "UDRO", ...) and a folder
// tree that round-trips exactly (names, modes, links as links, empty folders).
//
// The file has three parts: the content (format, volume name and tree), then two slots that can
// be replaced without touching the content: the code signature and the stapled ticket. A
// signature seals contentDigest(), so stapling a ticket later leaves the signature valid, while
// any change to the tree breaks it.
//
// Reading never trusts the file: a damaged or foreign file gives an error, never a crash, and
// extracting never writes outside the destination.
class DiskImage final {
public:
    // Formats whose tree is stored compressed.
    static bool isCompressedFormat(const QString &format);
    // The format names hdiutil accepts for -format.
    static bool isKnownFormat(const QString &format);

    // The tree of a folder: the folder's contents become the volume's root. Fails on items other
    // than folders, files and links (sockets, devices) and on unreadable files.
    static Result<DiskImage> fromFolder(
        const QString &folder, const QString &volumeName, const QString &format = QStringLiteral("UDZO"));
    // The tree of one item placed at the top of the volume: a file, or a folder kept whole.
    static Result<DiskImage> fromItem(
        const QString &item, const QString &volumeName, const QString &format = QStringLiteral("UDZO"));
    // The image that hdiutil -srcfolder and DropDMG make of a source: a file or a bundle (a folder
    // whose name has an extension) is held whole at the top; a plain folder's contents become the
    // volume's top level.
    static Result<DiskImage> fromSource(
        const QString &source, const QString &volumeName, const QString &format = QStringLiteral("UDZO"));
    // An image from a tree given entry by entry (checked as read() checks a file's tree).
    static Result<DiskImage> fromEntries(const QList<DiskImageEntry> &entries, const QString &volumeName,
        const QString &format = QStringLiteral("UDZO"));

    // True when the file starts like one of these images (a cheap check, not a validation).
    static bool isDiskImage(const QString &path);
    static bool startsAsDiskImage(const QByteArray &bytes); // the file's leading bytes
    // Read-only formats: the only ones notarization accepts (not UDRW, UDSP, UDSB, UDTO).
    static bool isReadOnlyFormat(const QString &format);
    static Result<DiskImage> read(const QString &path);
    static Result<DiskImage> fromBytes(const QByteArray &bytes);

    // Writes the whole image atomically (temporary file, then rename).
    bool write(const QString &path, QString *error = nullptr) const;
    QByteArray toBytes() const;

    // Recreates the tree at folder, which must not exist yet (its parent must). Nothing is left
    // behind on failure.
    bool extractTo(const QString &folder, QString *error = nullptr) const;

    QString volumeName() const { return m_volumeName; }
    QString format() const { return m_format; }
    bool isCompressed() const { return isCompressedFormat(m_format); }
    const QList<DiskImageEntry> &entries() const { return m_entries; }

    // SHA-256 of the content part exactly as stored: what a code signature of the image seals.
    QByteArray contentDigest() const;

    // The slots: empty when the image is unsigned / has no ticket.
    QByteArray signature() const { return m_signature; }
    void setSignature(const QByteArray &signature) { m_signature = signature; }
    QByteArray ticket() const { return m_ticket; }
    void setTicket(const QByteArray &ticket) { m_ticket = ticket; }

    // Replace one slot of an image file in place of rewriting it by hand (the content is kept
    // byte for byte, so contentDigest() does not change).
    static bool writeSignature(
        const QString &imagePath, const QByteArray &signature, QString *error = nullptr);
    static bool writeTicket(const QString &imagePath, const QByteArray &ticket, QString *error = nullptr);

private:
    DiskImage() = default;

    QString m_volumeName;
    QString m_format;
    QList<DiskImageEntry> m_entries;
    QByteArray m_content; // the content part as stored, kept so its digest never drifts
    QByteArray m_signature;
    QByteArray m_ticket;
};
