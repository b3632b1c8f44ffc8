#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

// Keys of the per-user defaults store.
namespace SettingsKeys {

inline const QString allowAppleEvents = QStringLiteral("allowAppleEvents");
inline const QString pollingDelay = QStringLiteral("pollingDelay");
inline const QString dontClearLogEachTime = QStringLiteral("dontClearLogEachTime");
inline const QString dontSignEnclosures = QStringLiteral("dontSignEnclosures");
inline const QString allowFrameworks = QStringLiteral("allowFrameworks");
inline const QString prefCodesignDeep = QStringLiteral("prefCodesignDeep");
inline const QString prefCodesignForce = QStringLiteral("prefCodesignForce");
inline const QString logFontSize = QStringLiteral("logFontSize");
inline const QString userInfoShowWhenActive = QStringLiteral("userInfoShowWhenActive");
inline const QString detailedLogToFile = QStringLiteral("detailedLogToFile");
inline const QString prefDoPostCodesignCheck = QStringLiteral("prefDoPostCodesignCheck");
inline const QString preferXcodeAltool = QStringLiteral("preferXcodeAltool");
inline const QString prefRetryLimitFor239Failure = QStringLiteral("prefRetryLimitFor239Failure");
// Where the Notary REST API and its uploads are reached; empty (or absent) means Apple's.
inline const QString notaryAPIBaseURL = QStringLiteral("notaryAPIBaseURL");
inline const QString notaryUploadBaseURL = QStringLiteral("notaryUploadBaseURL");

// The notary service and the App Store Connect API key (job/NotaryServices.h). None is a secret:
// the key's private key stays in its .p8 file or in the keyring.
inline const QString notaryService = QStringLiteral("notaryService");
inline const QString apiIssuerID = QStringLiteral("apiIssuerID");
inline const QString apiKeyID = QStringLiteral("apiKeyID");
inline const QString apiKeyFile = QStringLiteral("apiKeyFile");
// The keychain profile notarytool signs in with (saved by its store-credentials).
inline const QString notarytoolProfile = QStringLiteral("notarytoolProfile");

inline const QString providerNameValue = QStringLiteral("providerNameValue");
inline const QString appleIDValue = QStringLiteral("appleIDValue");
inline const QString lastUsedIdentity = QStringLiteral("lastUsedIdentity");
inline const QString appPassValue = QStringLiteral("appPassValue");
inline const QString createDiskImage = QStringLiteral("createDiskImage");
inline const QString useDropDMGForImages = QStringLiteral("useDropDMGForImages");
inline const QString dropDMGConfigName = QStringLiteral("dropDMGConfigName");
inline const QString allowCalendars = QStringLiteral("allowCalendars");
inline const QString allowAudio = QStringLiteral("allowAudio");
inline const QString allowCamera = QStringLiteral("allowCamera");
inline const QString allowLocation = QStringLiteral("allowLocation");
inline const QString allowPhotos = QStringLiteral("allowPhotos");
inline const QString allowAddressBook = QStringLiteral("allowAddressBook");
inline const QString allowJITCode = QStringLiteral("allowJITCode");
inline const QString allowUnsignedExecMem = QStringLiteral("allowUnsignedExecMem");
inline const QString allowDYLDEnvVariables = QStringLiteral("allowDYLDEnvVariables");
inline const QString disableMemProtection = QStringLiteral("disableMemProtection");
inline const QString isDebuggingTool = QStringLiteral("isDebuggingTool");

enum class SettingType { Boolean, Integer, Real, String };

// One key of the store: its type, the value it reads as when unset (its registered value, or what
// an unset document default gives a new window) and what it does, in a line.
struct Setting {
    QString key;
    SettingType type;
    QVariant defaultValue;
    bool registered; // one of the application settings registered at start
    QString meaning;
};

// Every key the application reads: the 13 application settings in registration order, then the
// document defaults that are not also registered, in the order they are written, then the notary
// service's settings, then those of the waits and checks around a submission (TrustSettings).
const QList<Setting> &catalogue();
// The key's entry, or nullptr for a key the application does not read.
const Setting *settingFor(const QString &key);
QString typeName(SettingType type);

// The 13 application settings with their registered values, in registration order.
const QList<std::pair<QString, QVariant>> &registeredSettings();

// The range the polling delay is clamped to, in seconds; a value that is not a number gives the
// registered delay.
inline constexpr double defaultPollingDelay = 30.0;
inline constexpr double minimumPollingDelay = 20.0;
inline constexpr double maximumPollingDelay = 300.0;
double clampedPollingDelay(double seconds);

} // namespace SettingsKeys
