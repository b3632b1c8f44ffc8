#include "IdentityLookup.h"

#include "Keychain.h"

#include <QDir>

namespace IdentityLookup {

Result<SigningIdentity> find(const QString &nameOrHash)
{
    const QList<KeychainIdentity> matches = Keychain::current().identitiesMatching(nameOrHash);
    if (matches.isEmpty())
        return Result<SigningIdentity>::failure(nameOrHash + QStringLiteral(": no identity found"));
    if (matches.size() > 1)
        return Result<SigningIdentity>::failure(
            QStringLiteral("%1: ambiguous (matches \"%2\" and \"%3\" in %4)")
                .arg(nameOrHash, matches[0].commonName, matches[1].commonName,
                    QDir::homePath() + QStringLiteral("/Library/Keychains/login.keychain-db")));
    const KeychainIdentity &identity = matches.first();
    return SigningIdentity{identity.commonName, identity.team, identity.sha1};
}

} // namespace IdentityLookup
