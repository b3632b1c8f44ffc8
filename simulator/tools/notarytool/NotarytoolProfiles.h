#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A profile saved by store-credentials: an Apple ID with its team and app-specific password, or
// an API key (its private key kept whole, as the keychain keeps it).
struct NotarytoolProfile {
    QString appleID;
    QString teamID;
    QString password;
    QByteArray privateKeyPem;
    QString keyID;
    QString issuer;

    bool isApiKey() const { return !privateKeyPem.isEmpty(); }
};

// The notarytool profiles of the simulated login keychain: STATE/keychain-profiles.json, readable
// by its owner only, replaced whole at each save.
namespace NotarytoolProfiles {

QString path();
std::optional<NotarytoolProfile> find(const QString &name);
// False with a message when the keychain could not be written.
bool save(const QString &name, const NotarytoolProfile &profile, QString *error);

} // namespace NotarytoolProfiles
