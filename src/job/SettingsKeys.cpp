/*
 * Describes the application's settings in one static table and answers questions about them from
 * it. Small builder functions turn a key, a default and a meaning into a Setting, so that each
 * group gets its registered flag by the same rule. catalogue() builds the table on its first call,
 * settingFor() searches it by key, and registeredSettings() filters it down to the keys and
 * defaults of the registered entries. A default changed in the table therefore changes for both.
 * clampedPollingDelay() stands apart and bounds a number its caller already has.
 */
#include "job/SettingsKeys.h"

#include "job/TrustSettings.h"
#include "job/WindowRoles.h"

#include <algorithm>
#include <cmath>

namespace SettingsKeys {

namespace {

// Derives the type from what the variant holds: false gives Boolean, 30.0 gives Real and
// qint64(12) gives Integer. Integer is also the fallback, so a text passed here would be labelled
// a number; texts go through documentText or applicationText instead.
Setting registered(const QString &key, const QVariant &value, const QString &meaning)
{
    const SettingType type = value.typeId() == QMetaType::Bool ? SettingType::Boolean
        : value.typeId() == QMetaType::Double                  ? SettingType::Real
                                                               : SettingType::Integer;
    return {key, type, value, true, meaning};
}

// The default is a valid variant holding an empty QString, so an unset key still reads as text.
// The registered flag is false, which keeps the entry out of registeredSettings().
Setting documentText(const QString &key, const QString &meaning)
{
    return {key, SettingType::String, QString(), false, meaning};
}

// A text of the application's own that is not registered: what an unset key reads as is spelled
// here.
Setting applicationText(const QString &key, const QString &unset, const QString &meaning)
{
    return {key, SettingType::String, unset, false, meaning};
}

// A setting of the application's own that is not registered, read with its default when unset.
Setting applicationValue(const QString &key, SettingType type, const QVariant &unset, const QString &meaning)
{
    // The type is stated by the caller rather than derived, so it has to agree with the variant:
    // the Integer entries below wrap their defaults in qint64 and the Boolean ones pass false.
    return {key, type, unset, false, meaning};
}

// Takes the default from the box's own row, so that it is kept in one place: createDiskImage, for
// instance, reads as whatever the row of useDiskImage gives.
Setting documentBox(const QString &key, Box box, const QString &meaning)
{
    return {key, SettingType::Boolean, OptionBoxes::row(box).factoryDefault, false, meaning};
}

// The bool return type matters: it becomes a bool variant, which registered() needs to class the
// setting as Boolean instead of falling through to Integer.
bool factoryState(Box box)
{
    return OptionBoxes::row(box).factoryDefault;
}

} // namespace

// The list is built once, on the first call, even when threads race for it. Its order carries
// meaning, since registeredSettings() copies the registered entries as they stand here. A key
// should appear once: settingFor() would return just the first of two entries, while
// registeredSettings() would list both if both were registered.
const QList<Setting> &catalogue()
{
    // The four that are also document defaults are registered with their boxes' factory states.
    static const QList<Setting> settings{
        registered(allowAppleEvents, factoryState(Box::eventsCheckbox),
            QStringLiteral("new windows tick the Apple Events entitlement")),
        registered(pollingDelay, defaultPollingDelay,
            QStringLiteral("seconds between result checks after an upload (used within 20 to 300)")),
        registered(dontClearLogEachTime, factoryState(Box::dontClearCheckbox),
            QStringLiteral("new windows keep the log when a job starts instead of clearing it")),
        registered(dontSignEnclosures, factoryState(Box::dontSignEnclosuresCheckbox),
            QStringLiteral("new windows sign only the item itself, not the code inside it")),
        registered(allowFrameworks, factoryState(Box::disableLibCheckbox),
            QStringLiteral("new windows tick the entitlement that disables library validation")),
        registered(prefCodesignDeep, false, QStringLiteral("codesign signs with --deep")),
        registered(
            prefCodesignForce, true, QStringLiteral("codesign signs with --force, replacing signatures")),
        registered(logFontSize, qint64(12),
            QStringLiteral("point size of the log text once set; unset, the desktop's fixed-font size")),
        registered(userInfoShowWhenActive, true,
            QStringLiteral("notifications of finished jobs show while Kestrane is in front")),
        registered(detailedLogToFile, true,
            QStringLiteral("jobs write \"Submission Log.txt\" with every tool's full result")),
        registered(prefDoPostCodesignCheck, false,
            QStringLiteral("check the signature with spctl after signing the item")),
        registered(preferXcodeAltool, true, QStringLiteral("use Xcode's altool rather than Transporter's")),
        registered(prefRetryLimitFor239Failure, qint64(1000),
            QStringLiteral("result checks answered \"not found\" (error 239) tolerated before giving up")),
        documentText(providerNameValue, QStringLiteral("provider short name new windows start with")),
        documentText(appleIDValue, QStringLiteral("Apple ID new windows start with")),
        documentText(lastUsedIdentity, QStringLiteral("signing identity new windows select, when listed")),
        documentText(appPassValue,
            QStringLiteral(
                "name of the keychain item holding the app-specific password (never the password)")),
        documentBox(createDiskImage, Box::useDiskImage,
            QStringLiteral("new windows upload a disk image instead of a zip archive")),
        documentBox(useDropDMGForImages, Box::useDropDMG,
            QStringLiteral("new windows make disk images with DropDMG")),
        documentText(
            dropDMGConfigName, QStringLiteral("DropDMG configuration new windows select, when offered")),
        documentBox(allowCalendars, Box::calendarsCheckbox,
            QStringLiteral("new windows tick the calendars entitlement")),
        documentBox(
            allowAudio, Box::audioCheckbox, QStringLiteral("new windows tick the audio-input entitlement")),
        documentBox(
            allowCamera, Box::cameraCheckbox, QStringLiteral("new windows tick the camera entitlement")),
        documentBox(allowLocation, Box::locationCheckbox,
            QStringLiteral("new windows tick the location entitlement")),
        documentBox(allowPhotos, Box::photosCheckbox,
            QStringLiteral("new windows tick the photos-library entitlement")),
        documentBox(allowAddressBook, Box::addressBookCheckbox,
            QStringLiteral("new windows tick the address-book entitlement")),
        documentBox(allowJITCode, Box::allowJITCheckbox,
            QStringLiteral("new windows tick the allow-JIT entitlement")),
        documentBox(allowUnsignedExecMem, Box::allowUnsignedExecMemCheckbox,
            QStringLiteral("new windows tick the unsigned-executable-memory entitlement")),
        documentBox(allowDYLDEnvVariables, Box::allowDYLDEnvCheckbox,
            QStringLiteral("new windows tick the dynamic-linker-environment entitlement")),
        documentBox(disableMemProtection, Box::disableMemProtectionCheckbox,
            QStringLiteral("new windows tick the disable-executable-page-protection entitlement")),
        documentBox(isDebuggingTool, Box::isDebugToolCheckbox,
            QStringLiteral("new windows tick the debugger entitlement")),
        applicationText(notaryService, QStringLiteral("automatic"),
            QStringLiteral(
                "the notary client new windows use: \"automatic\", \"altool\" (Apple ID), \"notarytool\" "
                "(keychain profile or API key file) or \"api\" (Notary API, API key)")),
        applicationText(apiIssuerID, QString(), QStringLiteral("issuer ID of the App Store Connect API key")),
        applicationText(apiKeyID, QString(), QStringLiteral("key ID of the API key")),
        applicationText(apiKeyFile, QString(),
            QStringLiteral("path of the API key's .p8 file, read at each use; unset: the key imported into "
                           "the keyring")),
        applicationText(notarytoolProfile, QString(),
            QStringLiteral("keychain profile notarytool signs in with; empty: the API key's file")),
        applicationText(notaryAPIBaseURL, QString(),
            QStringLiteral(
                "address of the Notary REST API (https, or http on this computer); empty: Apple's")),
        applicationText(notaryUploadBaseURL, QString(),
            QStringLiteral(
                "address submissions are uploaded under, path style; empty: the bucket's host at Apple")),
        applicationValue(TrustSettings::staplerRetryCount, SettingType::Integer,
            qint64(TrustSettings::defaultStaplerRetryCount),
            QStringLiteral("times stapler is run again while Apple has not published the ticket (0 to 100)")),
        applicationValue(TrustSettings::staplerRetryDelay, SettingType::Integer,
            qint64(TrustSettings::defaultStaplerRetryDelay.count()),
            QStringLiteral("seconds between those staple tries (1 to 3600)")),
        applicationValue(TrustSettings::notarizationDeadline, SettingType::Integer,
            qint64(TrustSettings::defaultNotarizationDeadline.count()),
            QStringLiteral("seconds a job waits for Apple's verdict before it ends \"still processing\" "
                           "(60 to 604800)")),
        applicationValue(TrustSettings::notaryWarningsFail, SettingType::Boolean, false,
            QStringLiteral("warnings in the notary log fail the job")),
        applicationValue(TrustSettings::allowDuplicateUploads, SettingType::Boolean, false,
            QStringLiteral("an archive already in progress or accepted at Apple may be uploaded again")),
    };
    return settings;
}

const Setting *settingFor(const QString &key)
{
    const QList<Setting> &settings = catalogue();
    const auto found = std::find_if(
        settings.begin(), settings.end(), [&](const Setting &setting) { return setting.key == key; });
    // The pointer leads into the static list, which is const and not rebuilt, so callers may keep
    // it but must not delete it. Null is the normal answer for an unknown key and has to be tested
    // for.
    return found == settings.end() ? nullptr : &*found;
}

QString typeName(SettingType type)
{
    switch (type) {
    case SettingType::Boolean:
        return QStringLiteral("boolean");
    case SettingType::Integer:
        return QStringLiteral("integer");
    case SettingType::Real:
        return QStringLiteral("real");
    case SettingType::String:
        return QStringLiteral("string");
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast; the result
    // is then a null QString.
    return {};
}

const QList<std::pair<QString, QVariant>> &registeredSettings()
{
    // The lambda is called on the spot and fills the list, which can then be const. It runs on the
    // first call and also builds the catalogue if nothing has asked for it yet.
    static const QList<std::pair<QString, QVariant>> settings = [] {
        QList<std::pair<QString, QVariant>> values;
        for (const Setting &setting : catalogue()) {
            // Having a default is not enough to be taken: notaryService has \"automatic\" but is
            // not registered, so it is left out.
            if (setting.registered)
                values.append({setting.key, setting.defaultValue});
        }
        return values;
    }();
    return settings;
}

// Values inside the range pass unchanged and others move to the nearer bound: 5 gives 20, 45 stays
// 45, and both 1000 and infinity give 300.
double clampedPollingDelay(double seconds)
{
    // NaN needs its own test because ordering comparisons with it are false: std::clamp would find
    // it neither below 20 nor above 300 and hand it back.
    if (std::isnan(seconds))
        return defaultPollingDelay;
    return std::clamp(seconds, minimumPollingDelay, maximumPollingDelay);
}

} // namespace SettingsKeys
