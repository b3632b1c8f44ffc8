/*
 * Signs the item at a path, or writes a signed copy of a flat package, and reports what was signed
 * and whether an earlier signature was replaced. sign() picks the route by the item's kind: a
 * Mach-O file gets one record per architecture slice, a disk image holds its record inside, and
 * other single files keep it in an extended attribute. A bundle is worked from the inside out:
 * nested code first, then the seal that lists its cdhashes, and last the main executable, whose
 * record holds the digests of the seal and Info.plist. The routes share m_options and build their
 * records in recordFor().
 */
#include "CodeSigner.h"

#include "BundleLayout.h"
#include "BundleSeal.h"
#include "DiskImage.h"
#include "FlatPackage.h"
#include "MachOSignature.h"
#include "SignatureRecord.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/xattr.h>

namespace {

// Linux lets ordinary processes set their own attributes in the "user." namespace, so the name
// needs that prefix.
constexpr const char *FileSignatureAttribute = "user.com.apple.cs.CodeSignature";

// T appears only in the return type, so a caller has to name it, as in failure<SignOutcome>(...).
template <typename T> Result<T> failure(const QString &message)
{
    return Result<T>::failure(message);
}

QString alreadySigned(const QString &path)
{
    return path + QStringLiteral(": is already signed");
}

QString architectureList(const MachO::Layout &layout)
{
    QStringList names;
    for (const MachO::Slice &slice : layout.slices)
        names.append(slice.architecture);
    return QStringLiteral("Mach-O %1 (%2)")
        .arg(layout.universal ? QStringLiteral("universal") : QStringLiteral("thin"),
            names.join(QLatin1Char(' ')));
}

// Only the last suffix is dropped: "/tmp/My.Tool.dmg" gives "My.Tool" and "/tmp/tool" gives
// "tool".
QString defaultIdentifier(const QString &path)
{
    return QFileInfo(path).completeBaseName();
}

// Sets *error only on failure. signBundle() relies on that: a text still empty tells it that
// making the folder failed, not the write.
bool writeBytes(const QString &path, const QByteArray &bytes, QString *error)
{
    if (const Result<void> written = AtomicFile::write(path, bytes); !written) {
        *error = path + QStringLiteral(": ") + written.error();
        return false;
    }
    return true;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool hasFileRecord(const QString &path)
{
    // With size 0 lgetxattr() copies nothing and returns the value's length. A missing attribute
    // gives -1 and an empty one 0, so both count as unsigned.
    return lgetxattr(QFile::encodeName(path).constData(), FileSignatureAttribute, nullptr, 0) > 0;
}

// Files that are not Mach-O (scripts) keep their record in an extended attribute.
QString storeFileRecord(const QString &path, const QByteArray &record)
{
    // Flags of 0 create the attribute or replace an existing one, so the test for --force has to
    // come before this call.
    if (lsetxattr(QFile::encodeName(path).constData(), FileSignatureAttribute, record.constData(),
            size_t(record.size()), 0)
        != 0)
        return path + QStringLiteral(": unable to store the signature: ")
            + QString::fromLocal8Bit(strerror(errno));
    // An empty text means success.
    return QString();
}

} // namespace

CodeSigner::CodeSigner(SigningOptions options)
    : m_options(std::move(options))
{
}

// Takes the signer's fields from m_options and the item's from the arguments. The architecture is
// empty except for Mach-O slices, and the two digests are empty except for a bundle's main
// executable.
QByteArray CodeSigner::recordFor(const QString &kind, const QString &architecture, const QString &identifier,
    const QByteArray &content, const QByteArray &infoPlistDigest, const QByteArray &resourcesDigest) const
{
    SignatureRecord::Fields fields;
    fields.kind = kind;
    fields.architecture = architecture;
    fields.identifier = identifier;
    fields.authority = m_options.identity.name;
    fields.teamIdentifier = m_options.identity.teamID;
    fields.certificateSHA1 = m_options.identity.sha1;
    if (m_options.runtime)
        fields.flags.append(QStringLiteral("runtime"));
    fields.hashTypes = m_options.digestAlgorithms;
    fields.timestamp = m_options.timestamp;
    fields.entitlements = m_options.entitlements;
    fields.infoPlistDigest = infoPlistDigest;
    fields.resourcesDigest = resourcesDigest;
    return SignatureRecord::create(fields, content);
}

Result<SignOutcome> CodeSigner::sign(const QString &path)
{
    switch (Signature::kindOf(path)) {
    case Signature::ItemKind::Missing:
        return failure<SignOutcome>(path + QStringLiteral(": No such file or directory"));
    case Signature::ItemKind::Folder:
        return failure<SignOutcome>(
            path + QStringLiteral(": bundle format unrecognized, invalid, or unsuitable"));
    // A Mach-O file signed alone has no Info.plist or seal to bind, so both digests stay empty;
    // signBundle() calls the same method with real ones.
    case Signature::ItemKind::MachO:
        return signMachO(
            path, m_options.identifier.isEmpty() ? defaultIdentifier(path) : m_options.identifier, {}, {});
    case Signature::ItemKind::Bundle:
    case Signature::ItemKind::Framework:
    case Signature::ItemKind::FrameworkVersion:
        return signBundle(path);
    case Signature::ItemKind::DiskImage:
    case Signature::ItemKind::FlatPackage:
    case Signature::ItemKind::OtherFile:
        return signSingleRecord(path);
    }
    return failure<SignOutcome>(
        path + QStringLiteral(": bundle format unrecognized, invalid, or unsuitable"));
}

// Makes the records for all slices in memory and writes the file once, so a refusal or a failed
// read leaves it as it was.
Result<SignOutcome> CodeSigner::signMachO(const QString &path, const QString &identifier,
    const QByteArray &infoPlistDigest, const QByteArray &resourcesDigest)
{
    const auto file = MachOSignature::read(path);
    if (!file)
        return failure<SignOutcome>(path + QStringLiteral(": ") + file.error());
    SignOutcome outcome;
    // One signed slice is enough for the file to count as signed: with x86_64 signed and arm64
    // not, --force is needed.
    outcome.replaced = std::any_of(file->slices.begin(), file->slices.end(),
        [](const MachOSignature::SliceCode &slice) { return !slice.record.isEmpty(); });
    if (outcome.replaced && !m_options.force)
        return failure<SignOutcome>(alreadySigned(path));
    // The records follow the order of the slices, because assemble() gets them as a plain list
    // without architecture names.
    QList<QByteArray> records;
    for (const MachOSignature::SliceCode &slice : file->slices)
        records.append(recordFor(QStringLiteral("macho"), slice.slice.architecture, identifier, slice.content,
            infoPlistDigest, resourcesDigest));
    QString error;
    if (!writeBytes(path, MachOSignature::assemble(*file, records), &error))
        return failure<SignOutcome>(error);
    outcome.description = QStringLiteral("signed %1 [%2]").arg(architectureList(file->layout), identifier);
    return outcome;
}

// Without --deep every piece of nested code must already carry a valid signature; with it,
// unsigned or broken nested code is signed first (inside-out, by recursion), while valid
// signatures are kept unless --force asks to replace them.
QString CodeSigner::prepareNestedCode(const QString &bundle, const QStringList &nested)
{
    for (const QString &code : nested) {
        const Signature::Verification check = Signature::verify(code, true);
        // --force without --deep leaves valid nested code alone; both together sign it again. Code
        // that fails the check goes on to the error below without --deep, and to signing with it.
        if (check.valid && !(m_options.deep && m_options.force))
            continue;
        if (!m_options.deep) {
            // The nested path is cut from the front so that the bundle's path can lead.
            // "Demo.app/Contents/MacOS/helper: code object is not signed at all" becomes
            // "Demo.app: code object is not signed at all", and the helper's path moves to the "In
            // subcomponent" line.
            QString first = check.failures.value(0);
            const QString prefix = code + QStringLiteral(": ");
            if (first.startsWith(prefix))
                first = first.mid(prefix.size());
            return QStringLiteral("%1: %2\nIn subcomponent: %3").arg(bundle, first, code);
        }
        // An identifier given with -i belongs to the outer item; once cleared, the nested item
        // takes one from its own list or name.
        SigningOptions nestedOptions = m_options;
        nestedOptions.identifier.clear();
        nestedOptions.force = true; // a broken nested signature is replaced, as --deep does
        const auto signedCode = CodeSigner(nestedOptions).sign(code);
        if (!signedCode)
            return signedCode.error();
    }
    return QString();
}

Result<SignOutcome> CodeSigner::signBundle(const QString &path)
{
    const auto layout = BundleLayout::of(path);
    // A bundle without an executable is refused too, since the bundle's own record is kept with
    // that file.
    if (!layout || !layout->hasExecutable())
        return failure<SignOutcome>(
            path + QStringLiteral(": bundle format unrecognized, invalid, or unsuitable"));
    // A main executable that is no Mach-O file (a script) is signed as Apple's tool signs it.
    const bool machO = MachO::isMachOFile(layout->executable);
    // This also runs for a script, but the result is used only where machO is true.
    const auto executable = MachOSignature::read(layout->executable);
    if (machO && !executable)
        return failure<SignOutcome>(path + QStringLiteral(": main executable failed strict validation"));
    const bool wasSigned = machO ? std::any_of(executable->slices.begin(), executable->slices.end(),
                               [](const MachOSignature::SliceCode &slice) { return !slice.record.isEmpty(); })
                                 : hasFileRecord(layout->executable);
    // Tested before nested code and the seal are touched, so this refusal changes nothing on disk.
    if (wasSigned && !m_options.force)
        return failure<SignOutcome>(alreadySigned(path));

    const QString nestedError = prepareNestedCode(path, BundleSeal::nestedCode(*layout));
    if (!nestedError.isEmpty())
        return failure<SignOutcome>(nestedError);

    // The scan has to follow prepareNestedCode(): signing nested code changes its cdhash, and a
    // seal made earlier would list the old one.
    const QByteArray seal = BundleSeal::toPlist(BundleSeal::scan(*layout), m_options.identity.teamID);
    QString error;
    if (!QDir().mkpath(QFileInfo(layout->seal).path()) || !writeBytes(layout->seal, seal, &error))
        return failure<SignOutcome>(
            error.isEmpty() ? layout->seal + QStringLiteral(": cannot create the folder") : error);
    const QByteArray info = readAll(layout->infoPlist);
    // The order of choice is -i, then CFBundleIdentifier, then the executable's name, so
    // "Contents/MacOS/Demo" falls back to "Demo".
    const QString identifier = !m_options.identifier.isEmpty() ? m_options.identifier
        : !layout->identifier.isEmpty()                        ? layout->identifier
                                                               : defaultIdentifier(layout->executable);
    // A missing or empty Info.plist gives an empty digest instead of the hash of zero bytes.
    const QByteArray infoDigest = info.isEmpty() ? QByteArray() : SignatureRecord::sha256(info);
    if (machO) {
        SigningOptions mainOptions = m_options;
        mainOptions.force = true; // checked above for the bundle as a whole
        // The record takes the digest of the very seal bytes written above, so the seal must be
        // final by now.
        const auto outcome =
            CodeSigner(mainOptions)
                .signMachO(layout->executable, identifier, infoDigest, SignatureRecord::sha256(seal));
        if (!outcome)
            return outcome;
    } else {
        // The record goes into an attribute, so the script's bytes, which it is made from, stay as
        // they are.
        const QString stored = storeFileRecord(layout->executable,
            recordFor(QStringLiteral("file"), QString(), identifier, readAll(layout->executable), infoDigest,
                SignatureRecord::sha256(seal)));
        if (!stored.isEmpty())
            return failure<SignOutcome>(stored);
    }
    SignOutcome result;
    // The outcome of signMachO() is not passed on: wasSigned covers scripts as well, and the
    // description has to name the bundle.
    result.replaced = wasSigned;
    result.description =
        QStringLiteral("signed %1 with %2 [%3]")
            .arg(layout->isApplication() ? QStringLiteral("app bundle") : QStringLiteral("bundle"),
                machO ? architectureList(executable->layout) : QStringLiteral("generic"), identifier);
    return result;
}

Result<SignOutcome> CodeSigner::signSingleRecord(const QString &path)
{
    const Signature::ItemKind kind = Signature::kindOf(path);
    const QString identifier =
        m_options.identifier.isEmpty() ? defaultIdentifier(path) : m_options.identifier;
    SignOutcome outcome;
    QString error;
    if (kind == Signature::ItemKind::DiskImage) {
        const auto image = DiskImage::read(path);
        if (!image)
            return failure<SignOutcome>(path + QStringLiteral(": ") + image.error());
        outcome.replaced = !image->signature().isEmpty();
        if (outcome.replaced && !m_options.force)
            return failure<SignOutcome>(alreadySigned(path));
        // contentDigest() leaves out the signature and the ticket, so storing this record does not
        // change the digest it was made from.
        const QByteArray record =
            recordFor(QStringLiteral("dmg"), QString(), identifier, image->contentDigest());
        if (!DiskImage::writeSignature(path, record, &error))
            return failure<SignOutcome>(path + QStringLiteral(": ") + error);
        outcome.description = QStringLiteral("signed disk image [%1]").arg(identifier);
        return outcome;
    }
    outcome.replaced = hasFileRecord(path);
    if (outcome.replaced && !m_options.force)
        return failure<SignOutcome>(alreadySigned(path));
    const QString stored =
        storeFileRecord(path, recordFor(QStringLiteral("file"), QString(), identifier, readAll(path)));
    if (!stored.isEmpty())
        return failure<SignOutcome>(stored);
    outcome.description = QStringLiteral("signed generic [%1]").arg(identifier);
    return outcome;
}

// Unlike sign(), this replaces an existing signature without asking for --force, and it takes the
// identifier from the input's name instead of -i: "Demo.pkg" gives "Demo".
Result<SignOutcome> CodeSigner::signPackage(const QString &input, const QString &output)
{
    auto package = FlatPackage::read(input);
    if (!package)
        return failure<SignOutcome>(
            QStringLiteral("productsign: error: Could not open package to sign: %1").arg(input));
    SignOutcome outcome;
    outcome.replaced = !package->signature().isEmpty();
    const QByteArray record =
        recordFor(QStringLiteral("pkg"), QString(), defaultIdentifier(input), package->contentDigest());
    package.value().setSignature(record);
    package.value().setTicket(QByteArray()); // a ticket belongs to the signature it was issued for
    QString error;
    if (!package->write(output, &error))
        return failure<SignOutcome>(
            QStringLiteral("productsign: error: Could not write signed product archive to %1: %2")
                .arg(output, error));
    outcome.description = QStringLiteral("Wrote signed product archive to %1").arg(output);
    return outcome;
}
