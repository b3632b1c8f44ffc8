/*
 * Resolves a name or hash to exactly one signing identity. The valid keychain identities are first
 * narrowed to those that suit the purpose and then matched, so identities of the other kind can
 * neither be found nor cause ambiguity.
 */
#include "IdentityLookup.h"

#include "Keychain.h"

#include <QDir>

namespace IdentityLookup {

namespace {

bool isInstallerIdentity(const KeychainIdentity &identity)
{
    return identity.commonName.contains(QLatin1String(" Installer: "));
}

QList<KeychainIdentity> candidatesFor(Purpose purpose)
{
    QList<KeychainIdentity> candidates;
    for (const KeychainIdentity &identity : Keychain::current().validIdentities()) {
        // Comparing the two booleans keeps installer identities for package signing and the others
        // for code signing.
        if (isInstallerIdentity(identity) == (purpose == Purpose::PackageSigning))
            candidates.append(identity);
    }
    return candidates;
}

} // namespace

Result<SigningIdentity> find(const QString &nameOrHash, Purpose purpose)
{
    const QList<KeychainIdentity> matches = Keychain::matching(candidatesFor(purpose), nameOrHash);
    if (matches.isEmpty())
        return Result<SigningIdentity>::failure(nameOrHash + QStringLiteral(": no identity found"));
    // Several matches can only come from a shared name prefix; the message quotes the first two,
    // however many there are.
    if (matches.size() > 1)
        return Result<SigningIdentity>::failure(
            QStringLiteral("%1: ambiguous (matches \"%2\" and \"%3\" in %4)")
                .arg(nameOrHash, matches[0].commonName, matches[1].commonName,
                    QDir::homePath() + QStringLiteral("/Library/Keychains/login.keychain-db")));
    const KeychainIdentity &identity = matches.first();
    return SigningIdentity{identity.commonName, identity.team, identity.sha1};
}

} // namespace IdentityLookup
