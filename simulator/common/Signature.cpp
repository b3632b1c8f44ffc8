/*
 * Reads, verifies and staples the simulator's code signatures. Work starts at kindOf, which sorts
 * a path into an ItemKind; read, verify, staplingHash, writeTicket and readTicket branch on that
 * kind to find where the item keeps its record or ticket. The two signature paths differ in depth:
 * read decodes records into a CodeSignature without comparing them to the content, while verify
 * pairs a record with the content it seals and, for bundles, goes on to the information list, the
 * resource seal and nested code. A verification failure travels as finished output lines, so an
 * empty list means success throughout. Nothing is cached between calls, so each call works from
 * the files as they are then.
 */
#include "Signature.h"

#include "BundleLayout.h"
#include "BundleSeal.h"
#include "DiskImage.h"
#include "FlatPackage.h"
#include "MachOSignature.h"
#include "SignatureRecord.h"
#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/xattr.h>

namespace Signature {
namespace {

const QString TicketFormat = QStringLiteral("kestrane-sim-ticket");
constexpr int TicketVersion = 1;
// Twenty bytes give the 40 hex digits of a cdhash, so a cut content digest has the same form as
// one taken from a record.
constexpr int CdhashBytes = 20;
constexpr const char *FileSignatureAttribute = "user.com.apple.cs.CodeSignature";

QString notSigned(const QString &path)
{
    return path + QStringLiteral(": code object is not signed at all");
}
QString invalidSignature(const QString &path)
{
    return path + QStringLiteral(": invalid signature (code or signature have been modified)");
}

// The length is asked for first, with a null buffer, and then the value is fetched. lgetxattr
// looks at a symbolic link itself, not at its target. A missing attribute, an error and an empty
// value all come back as an empty array, which callers treat as unsigned.
QByteArray readFileAttribute(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const ssize_t size = lgetxattr(native.constData(), FileSignatureAttribute, nullptr, 0);
    if (size <= 0)
        return QByteArray();
    QByteArray value(size, '\0');
    const ssize_t read =
        lgetxattr(native.constData(), FileSignatureAttribute, value.data(), size_t(value.size()));
    // The attribute can change between the two calls: a grown value makes the second call fail
    // with -1, a shrunken one returns fewer bytes. Either way the partial buffer is dropped.
    return read == size ? value : QByteArray();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Appends the slice and sets isSigned together, so a signed CodeSignature has at least one slice
// and main() is not null. An empty or undecodable record leaves the signature untouched.
void addRecord(CodeSignature &signature, const QByteArray &record)
{
    if (record.isEmpty())
        return;
    if (const auto decoded = SignatureRecord::decode(record)) {
        signature.slices.append(decoded->signature);
        signature.isSigned = true;
    }
}

// Takes the partly filled signature by value and returns it completed. An unreadable Mach-O file
// comes back as unsigned, without an error.
CodeSignature readMachO(const QString &path, CodeSignature signature)
{
    const auto file = MachOSignature::read(path);
    if (!file)
        return signature;
    signature.universal = file->layout.universal;
    for (const MachOSignature::SliceCode &slice : file->slices) {
        // addRecord reports nothing, so an unchanged count is how a slice without a usable record
        // is noticed. With two slices of which one is signed, slices ends with one entry and
        // sliceUnsigned is true.
        const qsizetype before = signature.slices.size();
        addRecord(signature, slice.record);
        if (signature.slices.size() == before)
            signature.sliceUnsigned = true;
    }
    // The flag stands for a mixture. When no slice is signed at all, isSigned being false already
    // says so.
    if (signature.slices.isEmpty())
        signature.sliceUnsigned = false;
    return signature;
}

// The record and the content it must seal, for the kinds that hold a single record.
struct SingleRecord {
    QByteArray record;
    // For a disk image or package this is the content digest; for another file it is the file's
    // own bytes. It has to be the same form that SignatureRecord::check expects for that kind.
    QByteArray content;
    // Keeps a container that could not be parsed apart from one that parsed but holds no record:
    // verify calls the first invalid and the second not signed.
    bool readable = false;
};

SingleRecord singleRecordOf(const QString &path, ItemKind kind)
{
    SingleRecord single;
    if (kind == ItemKind::DiskImage) {
        const auto image = DiskImage::read(path);
        if (image) {
            single = {image->signature(), image->contentDigest(), true};
        }
    } else if (kind == ItemKind::FlatPackage) {
        const auto package = FlatPackage::read(path);
        if (package) {
            single = {package->signature(), package->contentDigest(), true};
        }
    } else if (kind == ItemKind::OtherFile) {
        single = {readFileAttribute(path), readAll(path), true};
    }
    return single;
}

// A damaged record ends the loop at once. Otherwise the outcome depends on the mixture: all
// records empty, or no records, means not signed; some empty and some intact means invalid, since
// a universal file must be signed in all its slices. For example, an empty record followed by an
// intact one sets both flags and gives the invalid line.
QStringList verifyRecords(const QString &displayPath, const QList<QPair<QByteArray, QByteArray>> &records)
{
    bool anySigned = false;
    bool anyUnsigned = false;
    for (const auto &[record, content] : records) {
        if (record.isEmpty()) {
            anyUnsigned = true;
            continue;
        }
        anySigned = true;
        if (SignatureRecord::check(record, content) != SignatureRecord::Check::Intact)
            return {invalidSignature(displayPath)};
    }
    if (!anySigned)
        return {notSigned(displayPath)};
    if (anyUnsigned)
        return {invalidSignature(displayPath)};
    return {};
}

// The records of a bundle's main executable and the content each seals: one per Mach-O slice,
// or the single record of an executable that is no Mach-O file (a script).
Result<QList<QPair<QByteArray, QByteArray>>> executableRecords(const QString &path)
{
    using Records = QList<QPair<QByteArray, QByteArray>>;
    if (!MachO::isMachOFile(path))
        return Records{{readFileAttribute(path), readAll(path)}};
    const auto file = MachOSignature::read(path);
    if (!file)
        return Result<Records>::failure(file.error());
    Records records;
    for (const MachOSignature::SliceCode &slice : file->slices)
        records.append({slice.record, slice.content});
    return records;
}

// displayPath is separate from path so that a bundle's executable is reported under the bundle's
// name.
QStringList verifyMachO(const QString &path, const QString &displayPath)
{
    const auto records = executableRecords(path);
    if (!records)
        return {displayPath + QStringLiteral(": ") + records.error()};
    return verifyRecords(displayPath, records.value());
}

// An unreadable file gives an empty string, which can't equal a recorded digest, so the comparison
// in verifyBundle fails as it should.
QString hexSha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(SignatureRecord::sha256(file.readAll()).toHex());
}

// Stops at the first nested item that fails and retells its failure as the outer bundle's. If B
// inside A is unsigned, "B: code object is not signed at all" becomes "A: code object is not
// signed at all" followed by "In subcomponent: B". With C failing inside B, the recursion lists C
// before B.
QStringList verifyNested(const QString &bundlePath, const BundleLayout &layout)
{
    for (const QString &nested : BundleSeal::nestedCode(layout)) {
        const Verification result = verify(nested, true);
        if (result.valid)
            continue;
        QString first = result.failures.value(0);
        const QString prefix = nested + QStringLiteral(": ");
        // The nested path is cut off so that the line carries one path, the outer bundle's, and
        // not two.
        if (first.startsWith(prefix))
            first = first.mid(prefix.size());
        QStringList lines{bundlePath + QStringLiteral(": ") + first};
        lines += result.failures.mid(1);
        lines.append(QStringLiteral("In subcomponent: ") + nested);
        return lines;
    }
    return {};
}

// The checks build on each other. The executable's record is verified first, because the digests
// of the information list and of the seal are taken from it; the seal file is then matched to its
// digest before its entries are used to judge the resources.
QStringList verifyBundle(const QString &path, bool deep)
{
    const auto layout = BundleLayout::of(path);
    if (!layout)
        return {path + QStringLiteral(": bundle format unrecognized, invalid, or unsuitable")};
    if (!layout->hasExecutable())
        return {notSigned(path)};
    const QStringList executableFailures = verifyMachO(layout->executable, path);
    if (!executableFailures.isEmpty())
        return executableFailures;

    // Taking the first record without a check relies on verifyMachO having passed just above: it
    // fails for an empty list and for an empty record. In a universal file the first slice's
    // digests stand for the bundle.
    const auto decoded = SignatureRecord::decode(executableRecords(layout->executable).value().first().first);
    if (!decoded)
        return {invalidSignature(path)};
    const QString infoDigest = SignatureRecord::infoPlistDigest(*decoded);
    // A record without an information list digest skips this check.
    if (!infoDigest.isEmpty() && infoDigest != hexSha256OfFile(layout->infoPlist))
        return {path + QStringLiteral(": invalid Info.plist (plist or signature have been modified)")};
    const QString resourcesDigest = SignatureRecord::resourcesDigest(*decoded);
    if (!QFileInfo(layout->seal).isFile())
        return {
            path + QStringLiteral(": code has no resources but signature indicates they must be present")};
    const QByteArray sealBytes = readAll(layout->seal);
    // An empty resourcesDigest never matches the 64 hex digits computed here, so a signature that
    // seals no resources is invalid for a bundle.
    if (resourcesDigest != QString::fromLatin1(SignatureRecord::sha256(sealBytes).toHex()))
        return {invalidSignature(path)};
    const auto sealed = BundleSeal::fromPlist(sealBytes);
    if (!sealed)
        return {invalidSignature(path)};
    // Nested code goes before the resource comparison, so a fault inside it is reported with its
    // subcomponent and not as a changed resource. Without deep the comparison below still runs.
    if (deep) {
        const QStringList nestedFailures = verifyNested(path, *layout);
        if (!nestedFailures.isEmpty())
            return nestedFailures;
    }
    const QStringList differences = BundleSeal::differences(*layout, *sealed, BundleSeal::scan(*layout));
    if (!differences.isEmpty())
        return QStringList{path + QStringLiteral(": a sealed resource is missing or invalid")} + differences;
    return {};
}

QString hashOfUnsignedContent(const QByteArray &contentDigest)
{
    return QString::fromLatin1(contentDigest.left(CdhashBytes).toHex());
}

} // namespace

QStringList CodeSignature::architectures() const
{
    QStringList list;
    for (const SliceSignature &slice : slices)
        list.append(slice.architecture);
    return list;
}

// The first matching test decides, so the order matters: a folder is tried as a framework, then as
// a framework version, then as a plain bundle.
ItemKind kindOf(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a dangling link would look missing without the second test.
    if (!info.exists() && !info.isSymLink())
        return ItemKind::Missing;
    if (info.isDir()) {
        if (BundleLayout::isFrameworkFolder(path))
            return ItemKind::Framework;
        if (BundleLayout::isFrameworkVersionFolder(path))
            return ItemKind::FrameworkVersion;
        if (BundleLayout::isBundleFolder(path))
            return ItemKind::Bundle;
        return ItemKind::Folder;
    }
    if (MachO::isMachOFile(path))
        return ItemKind::MachO;
    if (DiskImage::isDiskImage(path))
        return ItemKind::DiskImage;
    if (FlatPackage::isFlatPackage(path))
        return ItemKind::FlatPackage;
    return ItemKind::OtherFile;
}

QByteArray fileRecord(const QString &path)
{
    return readFileAttribute(path);
}

// An item that can't be read or has no record still returns its kind and path, with isSigned
// false.
CodeSignature read(const QString &path)
{
    CodeSignature signature;
    signature.path = path;
    signature.executablePath = path;
    signature.kind = kindOf(path);
    switch (signature.kind) {
    case ItemKind::Missing:
    case ItemKind::Folder:
        return signature;
    case ItemKind::MachO:
        return readMachO(path, signature);
    case ItemKind::Bundle:
    case ItemKind::Framework:
    case ItemKind::FrameworkVersion: {
        const auto layout = BundleLayout::of(path);
        if (!layout || !layout->hasExecutable())
            return signature;
        // Set before the Mach-O test, so a bundle whose executable is a script also names that
        // file.
        signature.executablePath = layout->executable;
        if (!MachO::isMachOFile(layout->executable)) {
            addRecord(signature, readFileAttribute(layout->executable));
            return signature;
        }
        return readMachO(layout->executable, signature);
    }
    case ItemKind::DiskImage:
    case ItemKind::FlatPackage:
    case ItemKind::OtherFile:
        addRecord(signature, singleRecordOf(path, signature.kind).record);
        return signature;
    }
    return signature;
}

Verification verify(const QString &path, bool deep)
{
    Verification result;
    switch (kindOf(path)) {
    case ItemKind::Missing:
        result.failures = {path + QStringLiteral(": No such file or directory")};
        break;
    case ItemKind::Folder:
        result.failures = {path + QStringLiteral(": bundle format unrecognized, invalid, or unsuitable")};
        break;
    case ItemKind::MachO:
        result.failures = verifyMachO(path, path);
        break;
    case ItemKind::Bundle:
    case ItemKind::Framework:
    case ItemKind::FrameworkVersion:
        result.failures = verifyBundle(path, deep);
        break;
    case ItemKind::DiskImage:
    case ItemKind::FlatPackage:
    case ItemKind::OtherFile: {
        const SingleRecord single = singleRecordOf(path, kindOf(path));
        result.failures = single.readable ? verifyRecords(path, {{single.record, single.content}})
                                          : QStringList{invalidSignature(path)};
        break;
    }
    }
    // Validity follows from the list alone, so a failing branch must leave at least one line in
    // it.
    result.valid = result.failures.isEmpty();
    return result;
}

Result<QString> staplingHash(const QString &path)
{
    const ItemKind kind = kindOf(path);
    // These two kinds can be stapled without a signature, so an unsigned one falls back to a hash
    // of its content; other kinds must be signed.
    if (kind == ItemKind::DiskImage || kind == ItemKind::FlatPackage) {
        const CodeSignature signature = read(path);
        if (signature.isSigned)
            return signature.main()->cdhash;
        const SingleRecord single = singleRecordOf(path, kind);
        if (!single.readable)
            return Result<QString>::failure(invalidSignature(path));
        return hashOfUnsignedContent(single.content);
    }
    const CodeSignature signature = read(path);
    if (!signature.isSigned)
        return Result<QString>::failure(notSigned(path));
    return signature.main()->cdhash;
}

QByteArray Ticket::toBytes() const
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), TicketFormat);
    object.insert(QStringLiteral("version"), TicketVersion);
    object.insert(QStringLiteral("requestUUID"), requestUUID);
    object.insert(QStringLiteral("issued"), issued.toUTC().toString(Qt::ISODateWithMs));
    QJsonArray hashes;
    // covers() lower-cases the hash it is asked about and compares exactly, so the stored hashes
    // have to be lower case; fromBytes does the same when reading.
    for (const QString &hash : cdhashes)
        hashes.append(hash.toLower());
    object.insert(QStringLiteral("cdhashes"), hashes);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Fails for malformed JSON or a foreign format name. Missing fields are no error: they leave an
// empty UUID, an invalid issue date or an empty hash list.
Result<Ticket> Ticket::fromBytes(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || document.object().value(QStringLiteral("format")).toString() != TicketFormat)
        return Result<Ticket>::failure(QStringLiteral("not a notarization ticket"));
    const QJsonObject object = document.object();
    Ticket ticket;
    ticket.requestUUID = object.value(QStringLiteral("requestUUID")).toString();
    ticket.issued =
        QDateTime::fromString(object.value(QStringLiteral("issued")).toString(), Qt::ISODateWithMs);
    for (const QJsonValue &hash : object.value(QStringLiteral("cdhashes")).toArray())
        ticket.cdhashes.append(hash.toString().toLower());
    return ticket;
}

// The error pointer may be null; the result alone then tells of failure.
bool writeTicket(const QString &path, const QByteArray &ticket, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    switch (kindOf(path)) {
    case ItemKind::DiskImage:
        return DiskImage::writeTicket(path, ticket, error);
    case ItemKind::FlatPackage: {
        // A package is read whole, given the ticket in memory and written back to the same path,
        // while a bundle's ticket is a file of its own.
        auto package = FlatPackage::read(path);
        if (!package)
            return fail(package.error());
        package.value().setTicket(ticket);
        return package->write(path, error);
    }
    case ItemKind::Bundle: {
        const auto layout = BundleLayout::of(path);
        const Result<void> written = AtomicFile::write(layout->ticket, ticket);
        return written ? true : fail(written.error());
    }
    // Frameworks and their versions end here too, along with bare Mach-O files, plain folders and
    // missing paths.
    default:
        return fail(path + QStringLiteral(": cannot hold a ticket"));
    }
}

// An unreadable item, a kind that holds no ticket and an item with none stapled all give the same
// empty result.
QByteArray readTicket(const QString &path)
{
    switch (kindOf(path)) {
    case ItemKind::DiskImage: {
        const auto image = DiskImage::read(path);
        return image ? image->ticket() : QByteArray();
    }
    case ItemKind::FlatPackage: {
        const auto package = FlatPackage::read(path);
        return package ? package->ticket() : QByteArray();
    }
    case ItemKind::Bundle: {
        const auto layout = BundleLayout::of(path);
        return layout ? readAll(layout->ticket) : QByteArray();
    }
    default:
        return QByteArray();
    }
}

// Warnings do not reject an upload, and a judgement without issues is accepted.
bool Judgement::accepted() const
{
    return std::none_of(issues.begin(), issues.end(),
        [](const CodeIssue &issue) { return issue.severity == QLatin1String("error"); });
}

// Keeps the order of first appearance and drops repeats: entries with hashes a, b, a give a, b.
QStringList Judgement::cdhashes() const
{
    QStringList hashes;
    for (const TicketEntry &entry : ticketContents) {
        if (!hashes.contains(entry.cdhash))
            hashes.append(entry.cdhash);
    }
    return hashes;
}

} // namespace Signature
