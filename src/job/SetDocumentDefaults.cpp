// Saving a job window's values as the document defaults of new windows.
#include "job/ApplicationContext.h"
#include "job/DocumentDefaults.h"
#include "job/JobWindow.h"
#include "job/MainWinController.h"
#include "job/WindowValues.h"

#include <QPointer>

namespace {

const QString setTitle = QStringLiteral("Set New Document Defaults");
const QString setText = QStringLiteral(
    "Click Set if you want the values, settings and entitlements in this document saved and used in newly "
    "created documents. This includes any entered Apple ID, app-specific password, and provider short name.");
const QStringList setButtons = {QStringLiteral("Set"), QStringLiteral("Cancel")};
// This is the position of "Set" in setButtons, so the two must change together, or another button
// would save.
constexpr int setButton = 0;

// A blank field becomes nullopt rather than an empty string, so the result keeps "nothing entered"
// apart from a text.
std::optional<QString> present(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// Only rows with a settingsKey are copied; a role or box without one keeps what a fresh
// DocumentDefaultValues holds.
DocumentDefaultValues MainWinController::documentDefaultValues() const
{
    DocumentDefaultValues saved;
    for (const TextRow &row : TextRoles::table) {
        if (row.settingsKey)
            saved.text(row.role) = present(values().text(row.role));
    }
    for (const OptionBox &row : OptionBoxes::table) {
        if (row.settingsKey)
            saved.box(row.box) = values().box(row.box);
    }
    return saved;
}

void MainWinController::doSetDocumentDefaults()
{
    if (window())
        window()->beep();
    // The answer comes through a callback that may run after the controller is gone, hence the
    // QPointer. The values are read when the button is pressed, not when the sheet opens.
    showSheet(setTitle, setText, setButtons, [self = QPointer<MainWinController>(this)](int chosen) {
        if (!self || chosen != setButton)
            return;
        const Result<void> written =
            DocumentDefaults::write(self->appDelegate().defaults(), self->documentDefaultValues());
        if (!written)
            self->logErrorMain(
                QStringLiteral("The document defaults could not be saved: %1").arg(written.error()));
    });
}
