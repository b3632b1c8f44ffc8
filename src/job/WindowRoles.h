#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>

// The roles of the job window's values: its texts (fields and menu titles), its menus' item
// lists and its boxes, each a typed enum, so that a misspelt role does not compile. The tables
// below are the one list of each: the value store (WindowValues) holds a value per row, the
// window binds every row by its widget name, the document defaults save and load the rows that
// have a settings key, and the entitlements are assembled from the box rows that carry one.
// Adding a box is one enum entry and one row here, plus its widget in MainWinController.ui.

enum class TextRole : quint8 {
    appletNameField,
    appleIDField,
    appPassField,
    providerNameField,
    historyMaxPagesField,
    identitiesPopupTitle,
    dropDMGConfigsPopupTitle,
};

enum class ListRole : quint8 {
    identitiesPopupItems,
    dropDMGConfigsPopupItems,
};

// The boxes, in the order of OptionBoxes::table: the thirteen entitlement boxes in the order
// their entitlements are assembled, then the options.
enum class Box : quint8 {
    eventsCheckbox,
    disableLibCheckbox,
    audioCheckbox,
    cameraCheckbox,
    locationCheckbox,
    addressBookCheckbox,
    calendarsCheckbox,
    photosCheckbox,
    allowJITCheckbox,
    allowUnsignedExecMemCheckbox,
    allowDYLDEnvCheckbox,
    disableMemProtectionCheckbox,
    isDebugToolCheckbox,
    dontSignEnclosuresCheckbox,
    dontClearCheckbox,
    useDiskImage,
    useDropDMG,
    extraEntitlementsButton,
};

// Any one role, as the store's change signal names it: compares equal to the role it was made
// from (`role == Box::eventsCheckbox`).
class WindowRole {
public:
    enum class Kind : quint8 { Text, List, Box };
    constexpr WindowRole(TextRole role) // NOLINT(google-explicit-constructor): a role is a role
        : m_kind(Kind::Text)
        , m_index(quint8(role))
    {
    }
    constexpr WindowRole(ListRole role) // NOLINT(google-explicit-constructor)
        : m_kind(Kind::List)
        , m_index(quint8(role))
    {
    }
    constexpr WindowRole(Box box) // NOLINT(google-explicit-constructor)
        : m_kind(Kind::Box)
        , m_index(quint8(box))
    {
    }
    constexpr Kind kind() const { return m_kind; }
    constexpr std::size_t index() const { return m_index; }
    friend constexpr bool operator==(WindowRole, WindowRole) = default;

private:
    Kind m_kind;
    quint8 m_index;
};

// One text of the window. A menu's title belongs to the menu's list: only a listed title can be
// selected.
struct TextRow {
    TextRole role;
    const char *name; // the role's name and the widget's object name
    const char *settingsKey; // the document default that gives a new window its text; nullptr: none
    std::optional<ListRole> menu = std::nullopt;

    QString roleName() const { return QString::fromLatin1(name); }
};

// One box: the role name (also the widget's object name unless one is given), the document
// default that gives a new window its state, the entitlement it contributes when on, and its
// factory state.
struct OptionBox {
    Box box;
    const char *role;
    const char *settingsKey; // nullptr: never saved, a new window has the factory state
    const char *entitlementKey; // nullptr: an option, not an entitlement
    bool factoryDefault;
    const char *widget = nullptr; // the widget's object name where it is not the role's

    QString roleName() const { return QString::fromLatin1(role); }
    QString widgetName() const { return QString::fromLatin1(widget ? widget : role); }
    std::optional<QString> entitlement() const
    {
        return entitlementKey ? std::optional(QString::fromLatin1(entitlementKey)) : std::nullopt;
    }
};

// One menu: its items, the widget that shows them and the text role of its selected title.
struct ListRow {
    ListRole role;
    const char *name;
    const char *widget;
    TextRole title;

    QString widgetName() const { return QString::fromLatin1(widget); }
};

namespace TextRoles {

// clang-format off
inline constexpr auto table = std::to_array<TextRow>({
    {TextRole::appletNameField, "appletNameField", nullptr},
    {TextRole::appleIDField, "appleIDField", "appleIDValue"},
    {TextRole::appPassField, "appPassField", "appPassValue"}, // the keychain item's name, never a password
    {TextRole::providerNameField, "providerNameField", "providerNameValue"},
    {TextRole::historyMaxPagesField, "historyMaxPagesField", nullptr},
    {TextRole::identitiesPopupTitle, "identitiesPopupTitle", "lastUsedIdentity", ListRole::identitiesPopupItems},
    {TextRole::dropDMGConfigsPopupTitle, "dropDMGConfigsPopupTitle", "dropDMGConfigName", ListRole::dropDMGConfigsPopupItems},
});

inline constexpr auto lists = std::to_array<ListRow>({
    {ListRole::identitiesPopupItems, "identitiesPopupItems", "identitiesPopup", TextRole::identitiesPopupTitle},
    {ListRole::dropDMGConfigsPopupItems, "dropDMGConfigsPopupItems", "dropDMGConfigsPopup", TextRole::dropDMGConfigsPopupTitle},
});
// clang-format on

constexpr const TextRow &row(TextRole role)
{
    return table[std::size_t(role)];
}

constexpr const ListRow &row(ListRole role)
{
    return lists[std::size_t(role)];
}

} // namespace TextRoles

namespace OptionBoxes {

// clang-format off
inline constexpr auto table = std::to_array<OptionBox>({
    {Box::eventsCheckbox, "eventsCheckbox", "allowAppleEvents", "com.apple.security.automation.apple-events", true},
    {Box::disableLibCheckbox, "disableLibCheckbox", "allowFrameworks", "com.apple.security.cs.disable-library-validation", true},
    {Box::audioCheckbox, "audioCheckbox", "allowAudio", "com.apple.security.device.audio-input", false},
    {Box::cameraCheckbox, "cameraCheckbox", "allowCamera", "com.apple.security.device.camera", false},
    {Box::locationCheckbox, "locationCheckbox", "allowLocation", "com.apple.security.personal-information.location", false},
    {Box::addressBookCheckbox, "addressBookCheckbox", "allowAddressBook", "com.apple.security.personal-information.addressbook", false},
    {Box::calendarsCheckbox, "calendarsCheckbox", "allowCalendars", "com.apple.security.personal-information.calendars", false},
    {Box::photosCheckbox, "photosCheckbox", "allowPhotos", "com.apple.security.personal-information.photos-library", false},
    {Box::allowJITCheckbox, "allowJITCheckbox", "allowJITCode", "com.apple.security.cs.allow-jit", false},
    {Box::allowUnsignedExecMemCheckbox, "allowUnsignedExecMemCheckbox", "allowUnsignedExecMem", "com.apple.security.cs.allow-unsigned-executable-memory", false},
    {Box::allowDYLDEnvCheckbox, "allowDYLDEnvCheckbox", "allowDYLDEnvVariables", "com.apple.security.cs.allow-dyld-environment-variables", false},
    {Box::disableMemProtectionCheckbox, "disableMemProtectionCheckbox", "disableMemProtection", "com.apple.security.cs.disable-executable-page-protection", false},
    {Box::isDebugToolCheckbox, "isDebugToolCheckbox", "isDebuggingTool", "com.apple.security.cs.debugger", false},
    {Box::dontSignEnclosuresCheckbox, "dontSignEnclosuresCheckbox", "dontSignEnclosures", nullptr, false},
    {Box::dontClearCheckbox, "dontClearCheckbox", "dontClearLogEachTime", nullptr, false},
    {Box::useDiskImage, "useDiskImage", "createDiskImage", nullptr, false, "createDiskImageCheckbox"},
    {Box::useDropDMG, "useDropDMG", "useDropDMGForImages", nullptr, false, "useDropDMGCheckbox"},
    // Switched on only by choosing a file (or by a script); a new window starts without one.
    {Box::extraEntitlementsButton, "extraEntitlementsButton", nullptr, nullptr, false},
});
// clang-format on

constexpr const OptionBox &row(Box box)
{
    return table[std::size_t(box)];
}

constexpr std::array<bool, table.size()> factoryStates()
{
    std::array<bool, table.size()> states{};
    for (std::size_t i = 0; i < table.size(); ++i)
        states[i] = table[i].factoryDefault;
    return states;
}

} // namespace OptionBoxes

namespace DocumentDefaultRecord {

// The document defaults are written and removed in this order of their own, texts and boxes
// interleaved; every role with a settings key appears exactly once (checked below).
// clang-format off
inline constexpr auto order = std::to_array<WindowRole>({
    TextRole::providerNameField, TextRole::appleIDField, TextRole::identitiesPopupTitle, TextRole::appPassField,
    Box::useDiskImage, Box::useDropDMG, TextRole::dropDMGConfigsPopupTitle,
    Box::eventsCheckbox, Box::calendarsCheckbox, Box::audioCheckbox, Box::cameraCheckbox, Box::locationCheckbox,
    Box::photosCheckbox, Box::addressBookCheckbox, Box::disableLibCheckbox, Box::allowJITCheckbox,
    Box::allowUnsignedExecMemCheckbox, Box::allowDYLDEnvCheckbox, Box::disableMemProtectionCheckbox,
    Box::isDebugToolCheckbox, Box::dontClearCheckbox, Box::dontSignEnclosuresCheckbox,
});
// clang-format on

constexpr const char *settingsKeyOf(WindowRole role)
{
    switch (role.kind()) {
    case WindowRole::Kind::Text:
        return TextRoles::table[role.index()].settingsKey;
    case WindowRole::Kind::Box:
        return OptionBoxes::table[role.index()].settingsKey;
    case WindowRole::Kind::List:
        break;
    }
    return nullptr;
}

} // namespace DocumentDefaultRecord

namespace WindowRolesCheck {

template <typename Rows> constexpr bool rowsFollowTheirEnum(const Rows &rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::size_t(rows[i].role) != i)
            return false;
    }
    return true;
}

constexpr bool boxesFollowTheirEnum()
{
    for (std::size_t i = 0; i < OptionBoxes::table.size(); ++i) {
        if (std::size_t(OptionBoxes::table[i].box) != i)
            return false;
    }
    return true;
}

constexpr std::size_t timesInRecord(WindowRole role)
{
    std::size_t times = 0;
    for (const WindowRole entry : DocumentDefaultRecord::order)
        times += entry == role ? 1 : 0;
    return times;
}

template <typename Rows, typename Role> constexpr bool keyedRowsRecordedOnce(const Rows &rows, Role roleOf)
{
    for (const auto &row : rows) {
        const std::size_t expected = row.settingsKey ? 1 : 0;
        if (timesInRecord(roleOf(row)) != expected)
            return false;
    }
    return true;
}

static_assert(rowsFollowTheirEnum(TextRoles::table), "a text row is out of its enum's order");
static_assert(rowsFollowTheirEnum(TextRoles::lists), "a list row is out of its enum's order");
static_assert(boxesFollowTheirEnum(), "a box row is out of its enum's order");
static_assert(
    keyedRowsRecordedOnce(TextRoles::table, [](const TextRow &row) { return WindowRole(row.role); }),
    "every saved text appears once in the document-default record");
static_assert(
    keyedRowsRecordedOnce(OptionBoxes::table, [](const OptionBox &row) { return WindowRole(row.box); }),
    "every saved box appears once in the document-default record");

} // namespace WindowRolesCheck
