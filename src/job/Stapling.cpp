#include "job/Stapling.h"

#include "job/ApplicationContext.h"
#include "job/JobContext.h"
#include "job/JobWindow.h"
#include "job/Operation.h"
#include "job/StapleOnlyWorkflow.h"
#include "job/SubmissionLedger.h"
#include "job/TrustSettings.h"
#include "job/UploadedContents.h"
#include "job/WorkingFolder.h"
#include "tasks/SpctlCommands.h"
#include "tasks/StaplerCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString submittedSuffix = QStringLiteral("Submitted");
const QString notarizedSuffix = QStringLiteral("Notarized");
const QString failedSuffix = QStringLiteral("Failed");
const QString staplingDoing = QStringLiteral("running stapler");
const QString validatingDoing = QStringLiteral("validating the staple with stapler");
const QString folderNameFormat = QStringLiteral("%1 - %2");
const QString successTitle = QStringLiteral("Stapling Successful");
const QString successText = QStringLiteral("The file '%1' is now ready for distribution.");
const QStringList successButtons{QStringLiteral("OK"), QStringLiteral("Show File")};
constexpr int showFileButton = 1;
constexpr qint64 ticketNotFoundStatus = 65;
const QString recordNotFound = QStringLiteral("Record not found");

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

bool exists(const QString &path)
{
    // QFileInfo::exists() follows links and is false for one whose target is gone; the second test
    // still counts such a link as occupying the path.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

bool Stapling::isFinishedSubmission(const QString &itemPath, const QString &originalFileName)
{
    // Only the direct parent counts, and case matters: for /x/My - Submitted/sub/My.app the name
    // compared is "sub", so the answer is false.
    const QString folderName = QFileInfo(folderOf(itemPath)).fileName();
    return folderName == folderNameFormat.arg(WorkingFolder::baseName(originalFileName), submittedSuffix);
}

QString Stapling::staplerFailureMessage(const TavoTaskResponse &response)
{
    return failureMessage(response, staplingDoing);
}

QString Stapling::failureMessage(const TavoTaskResponse &response, const QString &doing)
{
    const std::optional<QString> error = response.errorString();
    // The number goes in first and the two texts together, so a percent sequence in the tool's
    // error text is not taken for a placeholder. Status 1 with the error "x" gives "Error 1
    // running stapler: x".
    QString message = error ? QStringLiteral("Error %1 %2: %3").arg(response.status).arg(doing, *error)
                            : QStringLiteral("Error %1 %2.").arg(response.status).arg(doing);
    if (const std::optional<QString> output = response.outputString())
        message = QStringLiteral("%1\n%2").arg(message, *output);
    return message;
}

QString Stapling::scriptResultPath(const Operation &operation)
{
    const JobContext &job = operation.job();
    // Only a submission uploads a disk image; elsewhere submitFilePath belongs to an earlier run.
    if (operation.kind() == OperationKind::Submit && operation.inputs().useDiskImage
        && !job.submitFilePath().isEmpty())
        return job.submitFilePath();
    return job.appletURL().toLocalFile();
}

bool Stapling::ticketNotPublished(const TavoTaskResponse &response)
{
    // The status alone does not decide: 65 with other text is an ordinary stapler failure and is
    // not retried. Both output streams are searched, with case respected.
    return response.status == ticketNotFoundStatus
        && (response.errorString().value_or(QString()).contains(recordNotFound)
            || response.outputString().value_or(QString()).contains(recordNotFound));
}

void Stapling::runStaplerAndFinish(const std::shared_ptr<Operation> &operation, int attempt)
{
    operation->markStapling();
    JobContext &job = operation->job();
    const QString item = job.appletURL().toLocalFile();
    const QString workingFolder = folderOf(item);
    const bool finishedSubmission = isFinishedSubmission(item, job.originalFileName());

    const TavoTaskResponse stapled =
        operation->runTool(StaplerCommands::toolPath, StaplerCommands::staple(item));
    if (ticketNotPublished(stapled)) {
        const int retries = TrustSettings::staplerRetries(job.appDelegate().defaults());
        if (attempt <= retries) {
            retryLater(operation, attempt, retries);
            return;
        }
        // Notarized all the same: the folder keeps its "Submitted" name for a later Staple Only.
        SubmissionTracking::noteState(*operation, SubmissionStates::ticketNotPublished);
        operation->dispatchFailure(ticketStillMissing(*operation, stapled));
        return;
    }
    if (const std::optional<QString> failure = validatedStaple(*operation, item, stapled)) {
        if (finishedSubmission)
            WorkingFolder::renameWorkingFolderWith(*operation, failedSuffix);
        operation->dispatchFailure(FailureTitles::seeTheLog(FailureTitles::staplingFailed, *failure));
        return;
    }

    operation->logBoldString(QStringLiteral("Stapling succeeded."));
    // Gatekeeper has the last word on the stapled item, as it has on an item stapled later.
    const TavoTaskResponse assessed =
        operation->runTool(SpctlCommands::toolPath, SpctlCommands::stapleCheck(item));
    if (StageFailure rejected = StapleOnlyWorkflow::signatureCheckFailure(assessed)) {
        operation->dispatchFailure(*rejected);
        return;
    }
    if (StageFailure rejected = assessImageContents(*operation, item)) {
        operation->dispatchFailure(*rejected);
        return;
    }
    SubmissionTracking::noteState(*operation, SubmissionStates::notarized);
    job.closeLogFile();
    if (finishedSubmission) {
        moveOriginalInto(job, workingFolder);
        WorkingFolder::renameWorkingFolderWith(*operation, notarizedSuffix);
    }
    if (!job.suppressDialogs())
        operation->changeStatus(JobContext::interactingStatus);
    finish(operation);
}

std::optional<QString> Stapling::validatedStaple(
    Operation &operation, const QString &item, const TavoTaskResponse &stapled)
{
    // Validation is skipped when stapler itself failed, so the message reports that first error.
    if (stapled.status != 0)
        return staplerFailureMessage(stapled);
    // A stapler that says it worked is believed only once the ticket is really there.
    const TavoTaskResponse validated =
        operation.runTool(StaplerCommands::toolPath, StaplerCommands::validate(item));
    if (validated.status != 0)
        return failureMessage(validated, validatingDoing);
    return std::nullopt;
}

StageFailure Stapling::assessImageContents(Operation &operation, const QString &item)
{
    if (UploadedContents::kindOf(item) != UploadedContents::Kind::DiskImage)
        return std::nullopt;
    const Result<std::unique_ptr<UploadedContents>> image = UploadedContents::open(operation, item, item);
    if (!image)
        return FailureTitles::seeTheLog(FailureTitles::errorVerifyingSigning,
            QStringLiteral("The disk image's contents could not be assessed: %1").arg(image.error()));
    for (const QString &code : codeAtTopOf(image.value()->tops().value(0))) {
        operation.logString(
            QStringLiteral("Assessing '%1' inside the disk image...").arg(QFileInfo(code).fileName()));
        const TavoTaskResponse assessed =
            operation.runTool(SpctlCommands::toolPath, SpctlCommands::stapleCheck(code));
        if (StageFailure rejected = StapleOnlyWorkflow::signatureCheckFailure(assessed))
            return rejected;
    }
    return std::nullopt;
}

QStringList Stapling::codeAtTopOf(const QString &volume)
{
    QStringList code;
    const QFileInfoList entries =
        QDir(volume).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            continue; // the link to /Applications, say: not the image's own
        const bool bundle =
            entry.isDir() && QFileInfo(entry.filePath() + QStringLiteral("/Contents/Info.plist")).isFile();
        const bool package =
            entry.isFile() && entry.suffix().compare(QLatin1String("pkg"), Qt::CaseInsensitive) == 0;
        if (bundle || package)
            code.append(entry.filePath());
    }
    return code;
}

void Stapling::retryLater(const std::shared_ptr<Operation> &operation, int attempt, int retries)
{
    const std::chrono::seconds interval =
        TrustSettings::staplerRetryInterval(operation->job().appDelegate().defaults());
    // clang-format off
    operation->logString(QStringLiteral("Apple has not published the ticket yet (stapler error 65, \"Record not found\"). Trying again in %1 seconds (retry %2 of %3)...").arg(interval.count()).arg(attempt).arg(retries));
    // clang-format on
    operation->armPollingTimer(double(interval.count()), [operation, attempt] {
        // The timer only starts the next attempt; the attempt goes back to the background because
        // runTool() waits for the tool's response. A first miss is logged as retry 1 and runs as
        // attempt 2.
        operation->runInBackground([operation, attempt] { runStaplerAndFinish(operation, attempt + 1); });
    });
}

Failure Stapling::ticketStillMissing(const Operation &operation, const TavoTaskResponse &response)
{
    // clang-format off
    const QString text = QStringLiteral("The item has been notarized, but Apple has not published its ticket yet, so it could not be stapled. Use Staple Only later on '%1'.").arg(operation.job().appletURL().toLocalFile());
    // clang-format on
    return Failure{FailureTitles::ticketNotYetPublished, text, staplerFailureMessage(response)};
}

void Stapling::moveOriginalInto(JobContext &job, const QString &workingFolder)
{
    const QString name = job.originalFileName();
    const QString original = QFileInfo(workingFolder).absolutePath() + QLatin1Char('/') + name;
    job.setOriginalAppletURL(QUrl::fromLocalFile(original));
    if (!exists(original))
        return;
    const QString keptFolder = workingFolder + QLatin1Char('/')
        + QStringLiteral("%1 - Unmodified Original").arg(WorkingFolder::baseName(name));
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

void Stapling::finish(const std::shared_ptr<Operation> &operation)
{
    operation->postToMain([operation] {
        if (operation->hasEnded())
            return;
        JobContext &job = operation->job();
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
