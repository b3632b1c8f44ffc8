#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The simulator's code signatures: what `codesign` and `productsign` write, and what `spctl`,
// `stapler` and the notary service read back.
//
// Format (documented for users in simulator/README.md, "Signature format"):
//
// * Signature record: a compact JSON object (UTF-8), the same for every kind of item:
//     {"format":"kestrane-sim-signature","version":1,
//      "codeDirectory":{"identifier":S,"teamIdentifier":S,"flags":["runtime"],
//                       "hashTypes":["sha1","sha256"],"codeDigests":{"sha1":HEX,"sha256":HEX},
//                       "entitlementsDigest":HEX|"","infoPlistDigest":HEX|"","resourcesDigest":HEX|"",
//                       "architecture":S|"","kind":"macho"|"dmg"|"pkg"|"file"},
//      "cdhash":HEX40,"authority":[leaf CN, "Developer ID Certification Authority","Apple Root CA"],
//      "certificateSHA1":HEX40,"timestamp":ISO-8601|null,"signingTime":ISO-8601,
//      "entitlements":BASE64 of the plist bytes|""}
//   codeDigests hash the signed content with each of hashTypes. cdhash is the code directory
//   (serialised as compact JSON with sorted keys) hashed with SHA-256 and cut to 20 bytes, or with
//   SHA-1 when sha256 is not among hashTypes. Changing the content or the code directory breaks it.
// * Mach-O: every architecture slice ends with a signature block: slice content, the record, then
//   a 16-byte footer: the record's length (64-bit little-endian) and the magic "KSIMSIG1". The
//   content digested is the slice without the block. A universal file's fat header gives the
//   grown slice sizes. `file` still classifies the result as before.
// * Bundle: Contents/MacOS/<CFBundleExecutable> is signed as a Mach-O whose code directory also
//   holds infoPlistDigest (Contents/Info.plist) and resourcesDigest (SHA-256 of the file
//   Contents/_CodeSignature/CodeResources). CodeResources is an XML plist with "files" (path ->
//   SHA-1 data) and "files2" (path -> {hash: SHA-1 data, hash2: SHA-256 data} for a resource,
//   {cdhash: data, requirement: string} for nested code, {symlink: target} for a link). It seals
//   every entry except the main executable, _CodeSignature and the stapled ticket
//   Contents/CodeResources. Nested code is every Mach-O file and every nested bundle (a folder
//   with Contents/Info.plist naming an executable, or a framework's version); a framework is
//   sealed through Versions/Current. A framework version folder is a bundle whose information
//   list is Resources/Info.plist, whose executable lies at its top and whose seal is
//   _CodeSignature/CodeResources inside the version folder.
// * Disk image: the record in the image's signature slot (DiskImage.h); the content digest is
//   DiskImage::contentDigest().
// * Flat package: see FlatPackage.h; the record (signed with a Developer ID Installer identity)
//   lives in the package's signature slot.
// * Other files (scripts, workflow files): the record is kept in the extended attribute
//   "user.com.apple.cs.CodeSignature"; the content is the file's bytes.
// * Tickets (Ticket below): JSON {"format":"kestrane-sim-ticket","version":1,"requestUUID":S,
//   "issued":ISO-8601,"cdhashes":[HEX40,...]}. A bundle keeps it as Contents/CodeResources, a
//   disk image and a flat package in their ticket slot. A bare Mach-O cannot hold one.

namespace Signature {

inline constexpr const char *ApplicationAuthorityPrefix = "Developer ID Application: ";
inline constexpr const char *InstallerAuthorityPrefix = "Developer ID Installer: ";

enum class ItemKind {
    Missing,
    MachO, // a Mach-O file, thin or universal
    Bundle, // a folder with Contents/Info.plist (application, plug-in, ...)
    Framework, // X.framework: signed and read through Versions/Current
    FrameworkVersion, // X.framework/Versions/A
    DiskImage,
    FlatPackage,
    OtherFile, // any other regular file
    Folder // a folder that is no bundle
};
ItemKind kindOf(const QString &path);

// The signature of one architecture slice (or of a whole non-Mach-O item, with empty
// architecture).
struct SliceSignature {
    QString architecture;
    QString identifier;
    QString authority; // leaf common name, "Developer ID Application: Jane Doe (AB12CD34EF)"
    QStringList authorities;
    QString teamIdentifier;
    QString certificateSHA1;
    QStringList flags; // "runtime"
    QStringList hashTypes; // "sha1", "sha256"
    QDateTime timestamp; // invalid when signed without --timestamp
    QDateTime signingTime;
    QByteArray entitlements; // plist bytes as given to --entitlements; empty when none
    QString cdhash; // 40 lower-case hex digits

    bool hasRuntime() const { return flags.contains(QStringLiteral("runtime")); }
    bool hasSecureTimestamp() const { return timestamp.isValid(); }
    bool onlyWeakDigest() const { return !hashTypes.contains(QStringLiteral("sha256")); }
};

// What is known about the signature of an item.
struct CodeSignature {
    ItemKind kind = ItemKind::Missing;
    QString path; // the item as given
    QString executablePath; // the Mach-O that carries the signature (bundles), else path
    bool isSigned = false; // false: "code object is not signed at all"
    bool sliceUnsigned = false; // some slices signed, some not
    bool universal = false; // the code is a universal Mach-O file
    QList<SliceSignature> slices; // one per signed architecture; one entry for dmg/pkg/file

    // The first slice's values (the ones `codesign -dvv` shows first).
    const SliceSignature *main() const { return slices.isEmpty() ? nullptr : &slices.first(); }
    QStringList architectures() const;
};

// Reads the signature without verifying it.
CodeSignature read(const QString &path);

// The record a file that is no Mach-O file (a script) keeps in its extended attribute; empty
// when unsigned.
QByteArray fileRecord(const QString &path);

// Verification as `codesign --verify` does it. Failures are the tool's own lines, for example
// "PATH: code object is not signed at all", "PATH: invalid signature (code or signature have been
// modified)", "PATH: a sealed resource is missing or invalid" followed by "file modified: FULL",
// "file added: FULL" or "file missing: FULL", and for nested code "In subcomponent: FULL".
struct Verification {
    bool valid = false;
    QStringList failures;
};
Verification verify(const QString &path, bool deep = true);

// The cdhash by which the notary service keys the ticket for an item and `stapler` asks for it:
// a bundle's main executable's (first slice), a signed disk image's or package's record cdhash,
// and for an unsigned disk image or package the SHA-256 of its content cut to 20 bytes (the
// service adds this hash to the ticket when such a file is uploaded).
Result<QString> staplingHash(const QString &path);

// A notarization ticket.
struct Ticket {
    QString requestUUID;
    QDateTime issued;
    QStringList cdhashes;

    bool covers(const QString &cdhash) const { return cdhashes.contains(cdhash.toLower()); }
    QByteArray toBytes() const;
    static Result<Ticket> fromBytes(const QByteArray &bytes);
};

// Ticket storage: where `stapler` puts it and `spctl` finds it. Writing a bare Mach-O or a
// plain folder fails.
bool writeTicket(const QString &path, const QByteArray &ticket, QString *error = nullptr);
QByteArray readTicket(const QString &path); // empty when none is stapled

// ---- Judging an upload by the notary service's rules -------------------------------------------

// One finding of the notary service. path is relative to the judged root ('/'-separated); the
// service prefixes the archive's file name ("My App.zip/My App.app/Contents/MacOS/My App").
struct CodeIssue {
    QString path;
    QString message;
    QString architecture; // empty when the issue concerns no slice
    QString severity = QStringLiteral("error"); // "error" or "warning"
    QString docUrl;
};

// One signed binary of an accepted upload, as listed in the log's ticketContents.
struct TicketEntry {
    QString path;
    QString cdhash;
    QString architecture;
    QString digestAlgorithm = QStringLiteral("SHA-256");
};

struct Judgement {
    QList<CodeIssue> issues;
    QList<TicketEntry> ticketContents;

    bool accepted() const; // no issue of severity "error"
    QStringList cdhashes() const; // of ticketContents, for the Ticket
};

// Judges an unpacked folder tree: every Mach-O slice signed with a Developer ID Application
// identity of one of teamIDs, a secure timestamp, the hardened runtime on executables, no
// get-task-allow entitlement, an intact signature, a strong digest (sha256), every bundle sealed,
// nested disk images and flat packages judged with their contents.
Judgement judgeTree(const QString &root, const QStringList &teamIDs);

// Judges an uploaded disk image or flat package (unpacking it into a fresh folder under
// scratchFolder): its contents as judgeTree does, a package's own installer signature (Developer ID
// Installer of one of teamIDs), and the file's own stapling hash added to ticketContents (with an
// empty path: the service names it by the upload's file name). Issues about the file itself have
// an empty path too. A folder is judged as judgeTree does; a Mach-O file as a single binary.
Judgement judgeFile(const QString &path, const QStringList &teamIDs, const QString &scratchFolder);

} // namespace Signature
