/*
 * Answers identity and password queries from lists copied out of a scenario when the object is
 * built. Lookups do not change them, and list order decides what comes first.
 */
#include "Keychain.h"

namespace {
const QString referencePrefix = QStringLiteral("@keychain:");
}

Keychain::Keychain(const Scenario &scenario)
    : m_identities(scenario.identities)
    , m_passwords(scenario.passwords)
{
}

Keychain Keychain::current()
{
    return Keychain(Scenario::current());
}

QList<KeychainIdentity> Keychain::validIdentities() const
{
    QList<KeychainIdentity> valid;
    for (const KeychainIdentity &identity : m_identities) {
        if (identity.valid)
            valid.append(identity);
    }
    return valid;
}

QList<KeychainIdentity> Keychain::matching(
    const QList<KeychainIdentity> &candidates, const QString &nameOrHash)
{
    QList<KeychainIdentity> prefixed;
    // Every name starts with the empty string, so without this check an empty argument would match
    // all candidates.
    if (nameOrHash.isEmpty())
        return prefixed;
    for (const KeychainIdentity &identity : candidates) {
        // An exact match wins at once and discards prefixes collected so far: "Dev: A" picks that
        // identity even after "Dev: A Corp".
        if (identity.sha1.compare(nameOrHash, Qt::CaseInsensitive) == 0 || identity.commonName == nameOrHash)
            return {identity};
        if (identity.commonName.startsWith(nameOrHash))
            prefixed.append(identity);
    }
    return prefixed;
}

std::optional<PasswordItem> Keychain::passwordItem(const QString &name, const QString &account) const
{
    std::optional<PasswordItem> found;
    for (const PasswordItem &item : m_passwords) {
        if (item.name != name)
            continue;
        if (item.account == account)
            return item;
        // Remembers the first item with the name, which is returned when no account matches.
        if (!found)
            found = item;
    }
    return found;
}

std::optional<QString> Keychain::keychainReference(const QString &argument)
{
    if (!argument.startsWith(referencePrefix))
        return std::nullopt;
    // "@keychain:ci" gives "ci"; the bare prefix gives an empty name, not nullopt.
    return argument.mid(referencePrefix.size());
}
