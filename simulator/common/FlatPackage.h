#pragma once

#include "DiskImage.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The simulator's flat installer package: a xar archive as the real ones are (header "xar!",
// zlib-compressed XML table of contents, heap with the SHA-1 of the table first), holding
//   Distribution                      the installer's distribution script
//   NAME.pkg/PackageInfo              the component's description (identifier, version)
//   NAME.pkg/Payload/...              the installed tree, stored as archive entries in place of
//                                     a compressed cpio archive
// followed by up to two trailer blocks (TrailerBlock.h): the signature record that
// `productsign` writes (a Developer ID Installer identity) and then the ticket `stapler` adds.
// The signature seals contentDigest(), the SHA-256 of the xar part.
class FlatPackage final {
public:
    // True when the file starts with the xar magic.
    static bool isFlatPackage(const QString &path);
    static bool startsAsFlatPackage(const QByteArray &bytes); // the file's leading bytes

    // A component package installing the tree of payloadFolder at installLocation.
    static Result<FlatPackage> fromPayloadFolder(const QString &payloadFolder, const QString &identifier,
        const QString &version, const QString &installLocation);
    static Result<FlatPackage> read(const QString &path);
    static Result<FlatPackage> fromBytes(const QByteArray &bytes);

    bool write(const QString &path, QString *error = nullptr) const; // atomically
    QByteArray toBytes() const;

    // Every entry of the archive ('/'-separated paths, parents first; no root entry).
    const QList<DiskImageEntry> &entries() const { return m_entries; }
    // Recreates the payload trees (every NAME.pkg/Payload) inside folder, which must not exist.
    bool extractPayloadTo(const QString &folder, QString *error = nullptr) const;
    // Recreates every entry inside folder, which must not exist (what pkgutil --expand-full lays out).
    bool expandTo(const QString &folder, QString *error = nullptr) const;

    QByteArray contentDigest() const;
    QByteArray signature() const { return m_signature; }
    void setSignature(const QByteArray &signature) { m_signature = signature; }
    QByteArray ticket() const { return m_ticket; }
    void setTicket(const QByteArray &ticket) { m_ticket = ticket; }

private:
    FlatPackage() = default;
    static Result<FlatPackage> fromEntries(const QList<DiskImageEntry> &entries);

    QList<DiskImageEntry> m_entries;
    QByteArray m_content; // the xar part as stored
    QByteArray m_signature;
    QByteArray m_ticket;
};
