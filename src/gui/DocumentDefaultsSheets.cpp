#include "DocumentDefaultsSheets.h"

#include "gui/Panels.h"
#include "job/ApplicationContext.h"
#include "job/JobWindow.h"
#include "job/MainWinController.h"
#include "job/StatusWords.h"

#include <QApplication>
#include <QPointer>

namespace DocumentDefaultsSheets {

namespace {
const QString setTitle = QStringLiteral("Set New Document Defaults");
const QString setText = QStringLiteral(
    "Click Set if you want the values, settings and entitlements in this document saved and used in newly "
    "created documents. This includes any entered Apple ID, app-specific password, and provider short name.");
const QStringList setButtons = {QStringLiteral("Set"), QStringLiteral("Cancel")};

const QString resetTitle = QStringLiteral("Reset Document Defaults");
const QString resetText = QStringLiteral(
    "Click Reset if you want the values, settings and entitlements used for newly created documents reset to "
    "their factory values. The Apple ID, app-specific password, and provider short name will be set to empty "
    "values.");
const QStringList resetButtons = {QStringLiteral("Reset"), QStringLiteral("Cancel")};
constexpr int confirmButton = 0;

std::optional<QString> present(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}
} // namespace

DocumentDefaultValues valuesOf(const MainWinController &job)
{
    DocumentDefaultValues values;
    values.providerNameValue = present(job.providerNameField());
    values.appleIDValue = present(job.appleIDField());
    values.lastUsedIdentity = present(job.identitiesPopupTitle());
    values.appPassValue = present(job.appPassField());
    values.createDiskImage = job.useDiskImage();
    values.useDropDMGForImages = job.useDropDMG();
    values.dropDMGConfigName = present(job.dropDMGConfigsPopupTitle());
    values.allowAppleEvents = job.eventsCheckbox();
    values.allowCalendars = job.calendarsCheckbox();
    values.allowAudio = job.audioCheckbox();
    values.allowCamera = job.cameraCheckbox();
    values.allowLocation = job.locationCheckbox();
    values.allowPhotos = job.photosCheckbox();
    values.allowAddressBook = job.addressBookCheckbox();
    values.allowFrameworks = job.disableLibCheckbox();
    values.allowJITCode = job.allowJITCheckbox();
    values.allowUnsignedExecMem = job.allowUnsignedExecMemCheckbox();
    values.allowDYLDEnvVariables = job.allowDYLDEnvCheckbox();
    values.disableMemProtection = job.disableMemProtectionCheckbox();
    values.isDebuggingTool = job.isDebugToolCheckbox();
    values.dontClearLogEachTime = job.dontClearCheckbox();
    values.dontSignEnclosures = job.dontSignEnclosuresCheckbox();
    return values;
}

void doSetDocumentDefaults(MainWinController &job)
{
    if (JobWindow *window = job.window())
        window->beep();
    QPointer<MainWinController> guard(&job);
    job.showSheet(setTitle, setText, setButtons, [guard](int chosen) {
        if (!guard || chosen != confirmButton)
            return;
        QString error;
        if (!DocumentDefaults::write(guard->appDelegate().defaults(), valuesOf(*guard), &error))
            guard->logErrorMain(QStringLiteral("The document defaults could not be saved: %1").arg(error));
    });
}

void doResetDocumentDefaults(
    Defaults &defaults, const std::function<void(const QString &status)> &changeStatus)
{
    changeStatus(StatusWords::interacting);
    QApplication::beep();
    Panels::showAlert(
        resetTitle, resetText, resetButtons, [&defaults, changeStatus](const PanelAnswer &answer) {
            QString error;
            if (answer.button != confirmButton || DocumentDefaults::remove(defaults, &error)) {
                changeStatus(StatusWords::ready);
                return;
            }
            Panels::showAlert(QStringLiteral("Could Not Reset Document Defaults"), error,
                {QStringLiteral("OK")},
                [changeStatus](const PanelAnswer &) { changeStatus(StatusWords::ready); });
        });
}

} // namespace DocumentDefaultsSheets
