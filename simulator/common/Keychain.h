#pragma once

#include "Scenario.h"

#include <QList>
#include <QString>

#include <optional>

// The simulated login keychain: the scenario's identities and password items.
class Keychain final {
public:
    explicit Keychain(const Scenario &scenario);
    static Keychain current(); // the keychain of the scenario in force

    // Valid identities in keychain order (what find-identity -v lists).
    QList<KeychainIdentity> validIdentities() const;

    // Valid identities among candidates that a "-s" / "--sign" argument names, as Apple's tools
    // match: the SHA-1 (any case) or the full common name names one identity; otherwise every
    // identity whose common name starts with the argument. More than one is an ambiguous name.
    static QList<KeychainIdentity> matching(
        const QList<KeychainIdentity> &candidates, const QString &nameOrHash);

    // The password item with this name; when several share it, the one for the account.
    std::optional<PasswordItem> passwordItem(const QString &name, const QString &account = {}) const;

    // The item name of a "@keychain:NAME" argument; none for any other form.
    static std::optional<QString> keychainReference(const QString &argument);

private:
    QList<KeychainIdentity> m_identities;
    QList<PasswordItem> m_passwords;
};
