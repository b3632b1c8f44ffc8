/*
 * Asks for confirmation and then removes the document defaults, reporting progress only through
 * the status callback. The work happens in the alert's answer handler, and each way through it,
 * whether cancelled, removed or failed, ends with the status at ready.
 */
#include "DocumentDefaultsSheets.h"

#include "gui/Panels.h"
#include "job/ApplicationContext.h"
#include "job/StatusWords.h"

#include <QApplication>

namespace DocumentDefaultsSheets {

namespace {
const QString resetTitle = QStringLiteral("Reset Document Defaults");
const QString resetText = QStringLiteral(
    "Click Reset if you want the values, settings and entitlements used for newly created documents reset to "
    "their factory values. The Apple ID, app-specific password, and provider short name will be set to empty "
    "values.");
// The answer is an index into this list, so confirmButton must stay the position of Reset.
const QStringList resetButtons = {QStringLiteral("Reset"), QStringLiteral("Cancel")};
constexpr int confirmButton = 0;

} // namespace

void doResetDocumentDefaults(
    Defaults &defaults, const std::function<void(const QString &status)> &changeStatus)
{
    changeStatus(StatusWords::interacting);
    QApplication::beep();
    // The defaults are captured by reference and must live until the alert is answered; the
    // callback is copied.
    Panels::showAlert(
        resetTitle, resetText, resetButtons, [&defaults, changeStatus](const PanelAnswer &answer) {
            if (answer.button != confirmButton) {
                changeStatus(StatusWords::ready);
                return;
            }
            const Result<void> removed = DocumentDefaults::remove(defaults);
            if (removed) {
                changeStatus(StatusWords::ready);
                return;
            }
            // The status stays at interacting until this second alert is dismissed too.
            Panels::showAlert(QStringLiteral("Could Not Reset Document Defaults"), removed.error(),
                {QStringLiteral("OK")},
                [changeStatus](const PanelAnswer &) { changeStatus(StatusWords::ready); });
        });
}

} // namespace DocumentDefaultsSheets
