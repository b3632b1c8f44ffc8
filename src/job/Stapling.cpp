#include "job/Stapling.h"

#include "job/JobWindow.h"
#include "job/MainWinController.h"
#include "job/Operation.h"
#include "tasks/StaplerCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString submittedSuffix = QStringLiteral("Submitted");
const QString notarizedSuffix = QStringLiteral("Notarized");
const QString failedSuffix = QStringLiteral("Failed");
const QString folderNameFormat = QStringLiteral("%1 - %2");
const QString oldFolderSuffix = QStringLiteral(" - old");
const QString seeTheLog = QStringLiteral("See the log for details.");
const QString successTitle = QStringLiteral("Stapling Successful");
const QString successText = QStringLiteral("The file '%1' is now ready for distribution.");
const QStringList successButtons{QStringLiteral("OK"), QStringLiteral("Show File")};
constexpr int showFileButton = 1;

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

void removeItem(const QString &path)
{
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// QFile::moveToTrash reports success without a trash when the data folder is missing.
bool moveToTrash(const QString &path)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    return QFile::moveToTrash(path);
}

} // namespace

bool Stapling::isFinishedSubmission(const QString &itemPath, const QString &originalFileName)
{
    const QString folderName = QFileInfo(folderOf(itemPath)).fileName();
    return folderName == folderNameFormat.arg(nameWithoutExtension(originalFileName), submittedSuffix);
}

QString Stapling::nameWithoutExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? fileName : fileName.left(dot);
}

QString Stapling::staplerFailureMessage(const TavoTaskResponse &response)
{
    const std::optional<QString> error = response.errorString();
    QString message = error ? QStringLiteral("Error %1 running stapler: %2").arg(response.status).arg(*error)
                            : QStringLiteral("Error %1 running stapler.").arg(response.status);
    if (const std::optional<QString> output = response.outputString())
        message = QStringLiteral("%1\n%2").arg(message, *output);
    return message;
}

QString Stapling::scriptResultPath(const Operation &operation)
{
    const MainWinController &job = operation.job();
    // Only a submission uploads a disk image; elsewhere submitFilePath belongs to an earlier run.
    if (operation.kind() == OperationKind::Submit && operation.inputs().useDiskImage
        && !job.submitFilePath().isEmpty())
        return job.submitFilePath();
    return job.appletURL().toLocalFile();
}

void Stapling::runStaplerAndFinish(const std::shared_ptr<Operation> &operation)
{
    MainWinController &job = operation->job();
    const QString item = job.appletURL().toLocalFile();
    const QString workingFolder = folderOf(item);
    const bool finishedSubmission = isFinishedSubmission(item, job.originalFileName());

    const TavoTaskResponse response =
        operation->runTool(StaplerCommands::toolPath, StaplerCommands::staple(item));
    if (response.status != 0) {
        if (finishedSubmission)
            renameWorkingFolderWith(job, failedSuffix);
        operation->dispatchFailure(
            {FailureTitles::staplingFailed, seeTheLog, staplerFailureMessage(response)});
        return;
    }

    operation->logBoldString(QStringLiteral("Stapling succeeded."));
    job.closeLogFile();
    if (finishedSubmission) {
        moveOriginalInto(job, workingFolder);
        renameWorkingFolderWith(job, notarizedSuffix);
    }
    if (!job.suppressDialogs())
        operation->changeStatus(MainWinController::interactingStatus);
    finish(operation);
}

void Stapling::moveOriginalInto(MainWinController &job, const QString &workingFolder)
{
    const QString name = job.originalFileName();
    const QString original = QFileInfo(workingFolder).absolutePath() + QLatin1Char('/') + name;
    job.setOriginalAppletURL(QUrl::fromLocalFile(original));
    if (!exists(original))
        return;
    const QString keptFolder = workingFolder + QLatin1Char('/')
        + QStringLiteral("%1 - Unmodified Original").arg(nameWithoutExtension(name));
    const bool madeHere = !exists(keptFolder);
    if (!QDir().mkpath(keptFolder))
        return;
    if (QDir().rename(original, keptFolder + QLatin1Char('/') + name))
        return;
    // Only a folder made for this move goes again, and only while empty: an earlier run's
    // original inside it is never deleted.
    if (madeHere)
        QDir().rmdir(keptFolder);
}

void Stapling::renameWorkingFolderWith(MainWinController &job, const QString &suffix)
{
    const QString item = job.appletURL().toLocalFile();
    const QString workingFolder = folderOf(item);
    const QString target = QFileInfo(workingFolder).absolutePath() + QLatin1Char('/')
        + folderNameFormat.arg(nameWithoutExtension(job.originalFileName()), suffix);
    if (target != workingFolder) {
        if (exists(target) && !moveToTrash(target)) {
            removeItem(target + oldFolderSuffix);
            QDir().rename(target, target + oldFolderSuffix);
        }
        QDir().rename(workingFolder, target);
    }
    job.setAppletURL(QUrl::fromLocalFile(target + QLatin1Char('/') + QFileInfo(item).fileName()));
    const QString submitFile = job.submitFilePath();
    if (!submitFile.isEmpty())
        job.setSubmitFilePath(target + QLatin1Char('/') + QFileInfo(submitFile).fileName());
}

void Stapling::finish(const std::shared_ptr<Operation> &operation)
{
    operation->postToMain([operation] {
        if (operation->hasEnded())
            return;
        MainWinController &job = operation->job();
        const bool quiet = job.suppressDialogs();
        const QString stapled = job.appletURL().toLocalFile();
        job.finishOperation(*operation, QVariant(QUrl::fromLocalFile(scriptResultPath(*operation))));
        if (quiet)
            return;
        job.showSheet(successTitle, successText.arg(QFileInfo(stapled).fileName()), successButtons,
            [&job, stapled](int chosen) {
                if (chosen == showFileButton && job.window())
                    job.window()->revealFile(stapled);
            });
    });
}
