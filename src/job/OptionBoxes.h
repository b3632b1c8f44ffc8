#pragma once

#include <QString>

#include <array>
#include <optional>

// The job window's boxes in one table: the role name (the job's property and the widget's
// object name), the document-default key that gives a new window its state, the entitlement the
// box contributes when on, and the box's factory state.
struct OptionBox {
    const char *role;
    const char *settingsKey;
    const char *entitlementKey; // nullptr: an option, not an entitlement
    bool factoryDefault;
    const char *widget = nullptr; // the widget's object name where it is not the role's

    QString roleName() const { return QString::fromLatin1(role); }
    QString widgetName() const { return QString::fromLatin1(widget ? widget : role); }
    QString settingsKeyName() const { return QString::fromLatin1(settingsKey); }
    std::optional<QString> entitlement() const
    {
        return entitlementKey ? std::optional(QString::fromLatin1(entitlementKey)) : std::nullopt;
    }
};

namespace OptionBoxes {

// clang-format off
// The thirteen entitlement boxes, in the order their entitlements are assembled.
inline constexpr std::array<OptionBox, 13> entitlements{{
    {"eventsCheckbox", "allowAppleEvents", "com.apple.security.automation.apple-events", true},
    {"disableLibCheckbox", "allowFrameworks", "com.apple.security.cs.disable-library-validation", true},
    {"audioCheckbox", "allowAudio", "com.apple.security.device.audio-input", false},
    {"cameraCheckbox", "allowCamera", "com.apple.security.device.camera", false},
    {"locationCheckbox", "allowLocation", "com.apple.security.personal-information.location", false},
    {"addressBookCheckbox", "allowAddressBook", "com.apple.security.personal-information.addressbook", false},
    {"calendarsCheckbox", "allowCalendars", "com.apple.security.personal-information.calendars", false},
    {"photosCheckbox", "allowPhotos", "com.apple.security.personal-information.photos-library", false},
    {"allowJITCheckbox", "allowJITCode", "com.apple.security.cs.allow-jit", false},
    {"allowUnsignedExecMemCheckbox", "allowUnsignedExecMem", "com.apple.security.cs.allow-unsigned-executable-memory", false},
    {"allowDYLDEnvCheckbox", "allowDYLDEnvVariables", "com.apple.security.cs.allow-dyld-environment-variables", false},
    {"disableMemProtectionCheckbox", "disableMemProtection", "com.apple.security.cs.disable-executable-page-protection", false},
    {"isDebugToolCheckbox", "isDebuggingTool", "com.apple.security.cs.debugger", false},
}};

// The option boxes saved with the document defaults. createDiskImageCheckbox and
// useDropDMGCheckbox show the job's useDiskImage and useDropDMG. The window binds every box of
// both tables by its widget name to the job's property of the role's name.
inline constexpr std::array<OptionBox, 4> options{{
    {"dontSignEnclosuresCheckbox", "dontSignEnclosures", nullptr, false},
    {"dontClearCheckbox", "dontClearLogEachTime", nullptr, false},
    {"useDiskImage", "createDiskImage", nullptr, false, "createDiskImageCheckbox"},
    {"useDropDMG", "useDropDMGForImages", nullptr, false, "useDropDMGCheckbox"},
}};
// clang-format on

} // namespace OptionBoxes
