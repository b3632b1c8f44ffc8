#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class Defaults;

// The per-window values saved as document defaults and applied to new windows. A default-made
// record holds the factory state: the Apple Events and disable-library-validation boxes on,
// everything else off, no texts.
struct DocumentDefaultValues {
    // Texts of the fields and menu titles; absent when unset (reading) or when the field or menu
    // has none (writing: stored as empty text).
    std::optional<QString> providerNameValue;
    std::optional<QString> appleIDValue;
    std::optional<QString> lastUsedIdentity;
    std::optional<QString> appPassValue; // name of the keychain item, never a password
    std::optional<QString> dropDMGConfigName;

    bool createDiskImage = false; // the job's useDiskImage
    bool useDropDMGForImages = false; // the job's useDropDMG

    // Entitlement boxes.
    bool allowAppleEvents = true;
    bool allowCalendars = false;
    bool allowAudio = false;
    bool allowCamera = false;
    bool allowLocation = false;
    bool allowPhotos = false;
    bool allowAddressBook = false;
    bool allowFrameworks = true;
    bool allowJITCode = false;
    bool allowUnsignedExecMem = false;
    bool allowDYLDEnvVariables = false;
    bool disableMemProtection = false;
    bool isDebuggingTool = false;

    bool dontClearLogEachTime = false;
    bool dontSignEnclosures = false;

    bool operator==(const DocumentDefaultValues &) const = default;
};

namespace DocumentDefaults {

// Registers the 13 application settings in their order. Runs once per process: later calls do
// nothing and return false.
bool registerApplicationSettings(Defaults &defaults);

// Writes the 22 document-default keys in their order, in one change of the store.
bool write(Defaults &defaults, const DocumentDefaultValues &values, QString *error = nullptr);

// Removes the 22 keys in their order; registered settings fall back to their registered values.
bool remove(Defaults &defaults, QString *error = nullptr);

// What a new window applies: texts only where the key is set, booleans as stored or registered.
DocumentDefaultValues read(const Defaults &defaults);

// The identity a new window selects: the saved one, only when the menu lists at least two
// identities and the saved one is among them.
std::optional<QString> identityToSelect(const DocumentDefaultValues &values, const QStringList &identities);

// The DropDMG configuration a new window selects: the saved one, only when it is among the names
// the application knows.
std::optional<QString> dropDMGConfigToSelect(
    const DocumentDefaultValues &values, const QStringList &knownConfigNames);

} // namespace DocumentDefaults
