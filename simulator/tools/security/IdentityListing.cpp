/*
 * Formats keychain identities as the text that `security find-identity` prints. Both public
 * functions go through section(), which numbers the identities it keeps and closes with their
 * count. full() calls it twice, so the numbering starts again at 1 in its second part.
 */
#include "IdentityListing.h"

namespace {

const QString invalidReason = QStringLiteral(" (CSSMERR_TP_CERT_EXPIRED)");

QString line(int index, const KeychainIdentity &identity, bool markInvalid)
{
    // The three strings go into one arg() call so that a common name containing text such as %4 is
    // not itself filled in.
    return QStringLiteral("  %1) %2 \"%3\"%4\n")
        .arg(index)
        .arg(identity.sha1, identity.commonName, markInvalid && !identity.valid ? invalidReason : QString());
}

QString section(const QList<KeychainIdentity> &identities, bool validOnly)
{
    QString text;
    int index = 0;
    for (const KeychainIdentity &identity : identities) {
        if (validOnly && !identity.valid)
            continue;
        text += line(++index, identity, !validOnly);
    }
    text += QStringLiteral("     %1 %2identities found\n")
                .arg(index)
                .arg(validOnly ? QStringLiteral("valid ") : QString());
    return text;
}

} // namespace

namespace IdentityListing {

QString validOnly(const QList<KeychainIdentity> &identities)
{
    return section(identities, true);
}

QString full(const QList<KeychainIdentity> &identities, const QString &policyName)
{
    return QStringLiteral("\nPolicy: %1\n  Matching identities\n").arg(policyName)
        + section(identities, false) + QStringLiteral("\n  Valid identities only\n")
        + section(identities, true);
}

} // namespace IdentityListing
