#include "job/Entitlements.h"

#include "job/JobWindow.h"
#include "job/MainWinController.h"
#include "job/Operation.h"
#include "job/WindowValues.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString entitlementsFileName = QStringLiteral("Entitlements.plist");
const QString damagedText = QStringLiteral("The file is damaged or does not contain a dictionary.");

// clang-format off
const QString helpTitle = QStringLiteral("Extra Entitlements");
const QString helpText = QStringLiteral("If you need to code-sign your app with entitlements not shown here, you can click on the Extra entitlements checkbox and select a .plist file containing them. In the case of conflict, those in the file will override other settings made here.");
const QString activeFileText = QStringLiteral("\n\nThe active extra entitlements file is \u2018%1\u2019.");
// clang-format on

Failure readFailure(const QString &logText)
{
    return FailureTitles::seeTheLog(FailureTitles::cannotReadExtraEntitlements, logText);
}

Result<PropertyList> readExtraFile(const QUrl &extraFile)
{
    const QString path = extraFile.toLocalFile();
    const QString location = extraFile.toString(QUrl::FullyEncoded);
    const QFileInfo info(path);
    if (!info.isReadable()) {
        const QString format = info.exists() || info.isSymLink()
            ? QStringLiteral(
                "Permission to read the designated extra entitlements file at '%1' has not been granted.")
            : QStringLiteral("The designated extra entitlements file at '%1' is missing.");
        return Result<PropertyList>::failure(format.arg(location));
    }
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || info.isDir()) {
        const QString reason = info.isDir() ? QStringLiteral("Is a directory") : file.errorString();
        return Result<PropertyList>::failure(
            QStringLiteral("Failed to read extra entitlements file at '%1': %2").arg(location, reason));
    }
    Result<PropertyList> list = PropertyList::fromData(bytes);
    if (!list)
        return Result<PropertyList>::failure(
            QStringLiteral("Failed to read extra entitlements property list file at '%1': %2")
                .arg(location, list.error()));
    if (!list->isDictionary())
        return Result<PropertyList>::failure(
            QStringLiteral("Failed to read extra entitlements property list file at '%1': %2")
                .arg(location, damagedText));
    return list;
}

} // namespace

StageFailure Entitlements::assembleEntitlements(const MainWinController &job, PropertyList &entitlements)
{
    QList<bool> boxes;
    for (const OptionBox &box : OptionBoxes::table)
        boxes.append(job.values().box(box.box));
    return assembleEntitlements(boxes, job.extraEntitlementsURL(), entitlements);
}

StageFailure Entitlements::assembleEntitlements(
    const QList<bool> &boxesInTableOrder, const QUrl &extraFile, PropertyList &entitlements)
{
    PropertyList assembled = PropertyList::dictionary();
    for (qsizetype i = 0; i < qsizetype(OptionBoxes::table.size()); ++i) {
        const std::optional<QString> key = OptionBoxes::table[size_t(i)].entitlement();
        if (key && boxesInTableOrder.value(i))
            assembled.insert(*key, PropertyList(true));
    }
    if (!extraFile.isEmpty()) {
        const Result<PropertyList> extra = readExtraFile(extraFile);
        if (!extra)
            return readFailure(extra.error());
        // The file wins over the boxes.
        for (const QString &key : extra->keys())
            assembled.insert(key, extra->value(key));
    }
    entitlements = assembled;
    return std::nullopt;
}

QString Entitlements::entitlementsFilePath(const MainWinController &job)
{
    return QFileInfo(job.appletURL().toLocalFile()).path() + QLatin1Char('/') + entitlementsFileName;
}

StageFailure Entitlements::saveEntitlementsDictionary(Operation &operation, const QUrl &extraFile)
{
    const PropertyList entitlements = operation.inputs().entitlements.value_or(PropertyList::dictionary());
    const QString description = QString::fromUtf8(entitlements.toOpenStep());
    if (extraFile.isEmpty())
        operation.logToFile(QStringLiteral("Entitlements: %1").arg(description));
    else
        operation.logToFile(QStringLiteral("Entitlements, including those in the file '%1': %2")
                                .arg(extraFile.toLocalFile(), description));

    const QByteArray xml = entitlements.toXml();
    if (xml.isEmpty())
        return FailureTitles::seeTheLog(FailureTitles::cannotCreateEntitlements,
            QStringLiteral("Failed to create entitlements property list: %1")
                .arg(QStringLiteral("The entitlements could not be written as a property list.")));
    QString error;
    if (!entitlements.writeFile(entitlementsFilePath(operation.job()), PropertyList::Format::Xml, &error))
        return FailureTitles::seeTheLog(FailureTitles::cannotSaveEntitlements,
            QStringLiteral("Failed to save entitlements file: %1").arg(error));
    return std::nullopt;
}

void Entitlements::doExtraEntitlements(MainWinController &job)
{
    JobWindow *window = job.window();
    if (!window)
        return;
    const QString found = job.beginInteraction();
    JobWindow::OpenPanelOptions options;
    options.message = QStringLiteral("Choose an entitlements property list file");
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowedFileTypes = {QStringLiteral("plist")};
    QPointer<MainWinController> guard(&job);
    window->showOpenPanel(options, [guard, found](const QList<QUrl> &chosen) {
        if (!guard)
            return;
        guard->setExtraEntitlementsURL(chosen.isEmpty() ? QUrl() : chosen.first());
        guard->values().setBox(Box::extraEntitlementsButton, !chosen.isEmpty());
        // A run under way keeps its flags and its word; an idle job becomes "ready".
        guard->endInteraction(found);
    });
}

void Entitlements::doExtraEntitlementsHelp(MainWinController &job)
{
    if (JobWindow *window = job.window())
        window->endEditing();
    const QUrl extraFile = job.extraEntitlementsURL();
    const QString text =
        extraFile.isEmpty() ? helpText : helpText + activeFileText.arg(extraFile.toLocalFile());
    QPointer<MainWinController> guard(&job);
    job.showSheet(helpTitle, text, {}, [guard](int) {
        if (guard && guard->window())
            guard->window()->focusField(QStringLiteral("providerNameField"));
    });
}

void MainWinController::doExtraEntitlements()
{
    Entitlements::doExtraEntitlements(*this);
}

void MainWinController::doExtraEntitlementsHelp()
{
    Entitlements::doExtraEntitlementsHelp(*this);
}
