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

    // Valid identities that a codesign-style "-s" argument names: the SHA-1 (any case) or a
    // substring of the common name. More than one match is an ambiguous name.
    QList<KeychainIdentity> identitiesMatching(const QString &nameOrHash) const;

    // The password item with this name; when several share it, the one for the account.
    std::optional<PasswordItem> passwordItem(const QString &name, const QString &account = {}) const;

    // The item name of a "@keychain:NAME" argument; none for any other form.
    static std::optional<QString> keychainReference(const QString &argument);

private:
    QList<KeychainIdentity> m_identities;
    QList<PasswordItem> m_passwords;
};
