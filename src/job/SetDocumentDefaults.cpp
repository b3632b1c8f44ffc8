/*
 * Stores the window's current texts and boxes as the defaults for new documents, after the user
 * agrees in a sheet. valuesOf collects the rows of the two tables that have a settings key, and
 * askAndSave hands them to DocumentDefaults::write.
 */
#include "job/SetDocumentDefaults.h"

#include "job/ApplicationContext.h"
#include "job/DocumentDefaults.h"
#include "job/JobContext.h"
#include "job/JobWindow.h"
#include "job/WindowValues.h"

#include <QPointer>

namespace {

const QString setTitle = QStringLiteral("Set New Document Defaults");
const QString setText = QStringLiteral(
    "Click Set if you want the values, settings and entitlements in this document saved and used in newly "
    "created documents. This includes any entered Apple ID, app-specific password, and provider short name.");
const QStringList setButtons = {QStringLiteral("Set"), QStringLiteral("Cancel")};
constexpr int setButton = 0;

// An empty field is kept as no value rather than as an empty text.
std::optional<QString> present(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

namespace SetDocumentDefaults {

DocumentDefaultValues valuesOf(const JobContext &job)
{
    const WindowValues &values = job.values();
    DocumentDefaultValues saved;
    for (const TextRow &row : TextRoles::table) {
        if (row.settingsKey)
            saved.text(row.role) = present(values.text(row.role));
    }
    for (const OptionBox &row : OptionBoxes::table) {
        if (row.settingsKey)
            saved.box(row.box) = values.box(row.box);
    }
    return saved;
}

void askAndSave(JobContext &job)
{
    if (job.window())
        job.window()->beep();
    // The job can be destroyed while the sheet is open; the guarded pointer then turns null.
    job.showSheet(setTitle, setText, setButtons, [self = QPointer<JobContext>(&job)](int chosen) {
        if (!self || chosen != setButton)
            return;
        // The values are read when Set is pressed, not when the sheet opens.
        const Result<void> written = DocumentDefaults::write(self->appDelegate().defaults(), valuesOf(*self));
        if (!written)
            self->logErrorMain(
                QStringLiteral("The document defaults could not be saved: %1").arg(written.error()));
    });
}

} // namespace SetDocumentDefaults
