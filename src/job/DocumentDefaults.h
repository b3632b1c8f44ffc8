#pragma once

#include "job/WindowRoles.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class Defaults;

// The per-window values saved as document defaults and applied to new windows: the texts and
// boxes of the roles that have a settings key (WindowRoles.h). A default-made record holds the
// factory state: every box as its row says, no texts.
struct DocumentDefaultValues {
    // Absent when unset (reading) or when the field or menu has none (writing: stored as empty
    // text). Roles without a settings key are neither written nor read.
    std::array<std::optional<QString>, TextRoles::table.size()> texts;
    std::array<bool, OptionBoxes::table.size()> boxes = OptionBoxes::factoryStates();

    std::optional<QString> &text(TextRole role) { return texts[std::size_t(role)]; }
    const std::optional<QString> &text(TextRole role) const { return texts[std::size_t(role)]; }
    bool &box(Box box) { return boxes[std::size_t(box)]; }
    bool box(Box box) const { return boxes[std::size_t(box)]; }

    bool operator==(const DocumentDefaultValues &) const = default;
};

namespace DocumentDefaults {

// Registers the 13 application settings in their order. Runs once per process: later calls do
// nothing and return false.
bool registerApplicationSettings(Defaults &defaults);

// Writes the document-default keys in the record's order (DocumentDefaultRecord::order), in one
// change of the store.
Result<void> write(Defaults &defaults, const DocumentDefaultValues &values);

// Removes the keys in the same order; registered settings fall back to their registered values.
Result<void> remove(Defaults &defaults);

// What a new window applies: texts only where the key is set, boxes as stored, else as the
// factory has them.
DocumentDefaultValues read(const Defaults &defaults);

// The identity a new window selects: the saved one, only when the menu lists at least two
// identities and the saved one is among them.
std::optional<QString> identityToSelect(const DocumentDefaultValues &values, const QStringList &identities);

// The DropDMG configuration a new window selects: the saved one, only when it is among the names
// the application knows.
std::optional<QString> dropDMGConfigToSelect(
    const DocumentDefaultValues &values, const QStringList &knownConfigNames);

} // namespace DocumentDefaults
