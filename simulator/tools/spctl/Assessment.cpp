/*
 * Decides whether an item passes Gatekeeper's assessment. Assessment::of() runs a chain of checks
 * in which the first failure settles the result: the item exists, its kind suits the type, it is
 * signed, the signature verifies, the authority has the right prefix, and a notarization ticket is
 * found for its hash. An unsigned disk image leaves the chain early and is judged by the ticket
 * alone.
 */
#include "Assessment.h"

#include "Notarization.h"
#include "Signature.h"

namespace {

const QString NoUsableSignature = QStringLiteral("no usable signature");
const QString Notarized = QStringLiteral("Notarized Developer ID");
const QString Unnotarized = QStringLiteral("Unnotarized Developer ID");

Assessment rejected(const QString &path, const QString &source, const QString &origin = QString())
{
    return Assessment{false, path + QStringLiteral(": rejected"), source, origin, {}};
}

Assessment acceptedVerdict(const QString &path, const QString &origin)
{
    return Assessment{true, path + QStringLiteral(": accepted"), Notarized, origin, {}};
}

bool isInstaller(Signature::ItemKind kind)
{
    return kind == Signature::ItemKind::FlatPackage;
}

// An unsigned disk image carries no signature of its own; a ticket for its content is all
// Gatekeeper can go by.
Assessment assessUnsignedImage(const QString &path)
{
    // An image whose hash cannot be computed counts as one without a ticket.
    const auto hash = Signature::staplingHash(path);
    if (hash && Notarization::findTicket(path, hash.value()) != Notarization::TicketSource::None)
        return acceptedVerdict(path, QString());
    return rejected(path, NoUsableSignature);
}

} // namespace

Assessment Assessment::of(const QString &path, Type type)
{
    const Signature::ItemKind kind = Signature::kindOf(path);
    if (kind == Signature::ItemKind::Missing)
        return Assessment{
            false, path + QStringLiteral(": No such file or directory"), QString(), QString(), {}, true};
    // Both sides must agree: Install takes only flat packages, and the other types take the
    // remaining kinds. A package assessed as Execute gives false != true and is rejected before
    // its signature is read.
    if ((type == Type::Install) != isInstaller(kind))
        return rejected(path, NoUsableSignature);

    const Signature::CodeSignature signature = Signature::read(path);
    if (!signature.isSigned)
        return kind == Signature::ItemKind::DiskImage ? assessUnsignedImage(path)
                                                      : rejected(path, NoUsableSignature);
    const Signature::Verification verification = Signature::verify(path, true);
    if (!verification.valid)
        return Assessment{
            // The first failure line becomes the verdict and the others the details; value(0)
            // gives an empty string should the list be empty. Source and origin stay empty.
            false, verification.failures.value(0), QString(), QString(), verification.failures.mid(1)};

    const QString authority = signature.main()->authority;
    const char *prefix =
        isInstaller(kind) ? Signature::InstallerAuthorityPrefix : Signature::ApplicationAuthorityPrefix;
    if (!authority.startsWith(QLatin1String(prefix)))
        return rejected(path, NoUsableSignature, authority);
    const auto hash = Signature::staplingHash(path);
    if (hash && Notarization::findTicket(path, hash.value()) != Notarization::TicketSource::None)
        return acceptedVerdict(path, authority);
    return rejected(path, Unnotarized, authority);
}
