/*
 * Keeps named credentials in one JSON file in the simulator's state folder, as an object with one
 * entry per profile name. Both find and save begin by reading the whole file through allProfiles;
 * save then changes one entry and writes everything back.
 */
#include "NotarytoolProfiles.h"

#include "SimEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace NotarytoolProfiles {

namespace {

// A missing file or state folder gives an empty object, so find reports no profile and the first
// save starts a new collection.
QJsonObject allProfiles()
{
    QFile file(path());
    if (path().isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Writes only the keys of the profile's own kind. On reading, find turns absent keys into empty
// strings, so isApiKey answers the same after a round trip.
QJsonObject toJson(const NotarytoolProfile &profile)
{
    if (profile.isApiKey()) {
        return {{"privateKey", QString::fromLatin1(profile.privateKeyPem)}, {"keyID", profile.keyID},
            {"issuer", profile.issuer}};
    }
    return {{"appleID", profile.appleID}, {"teamID", profile.teamID}, {"password", profile.password}};
}

} // namespace

QString path()
{
    const QString state = SimEnvironment::stateFolder();
    return state.isEmpty() ? QString() : state + QStringLiteral("/keychain-profiles.json");
}

std::optional<NotarytoolProfile> find(const QString &name)
{
    const QJsonValue value = allProfiles().value(name);
    // An absent name gives an undefined value, which is caught here too.
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    NotarytoolProfile profile;
    profile.appleID = object.value(QStringLiteral("appleID")).toString();
    profile.teamID = object.value(QStringLiteral("teamID")).toString();
    profile.password = object.value(QStringLiteral("password")).toString();
    profile.privateKeyPem = object.value(QStringLiteral("privateKey")).toString().toLatin1();
    profile.keyID = object.value(QStringLiteral("keyID")).toString();
    profile.issuer = object.value(QStringLiteral("issuer")).toString();
    return profile;
}

bool save(const QString &name, const NotarytoolProfile &profile, QString *error)
{
    QJsonObject profiles = allProfiles();
    // An existing profile of the same name is replaced; the others are kept.
    profiles.insert(name, toJson(profile));
    QSaveFile file(path());
    if (path().isEmpty() || !file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("The keychain could not be written.");
        return false;
    }
    // Set before the secrets are written, not after.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(profiles).toJson());
    // The result of write needs no check of its own: commit fails if a write failed, and the
    // previous file then stays in place.
    if (!file.commit()) {
        *error = QStringLiteral("The keychain could not be written.");
        return false;
    }
    return true;
}

} // namespace NotarytoolProfiles
