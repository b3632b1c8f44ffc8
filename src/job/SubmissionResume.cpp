/*
 * Picks up the wait for a notarization verdict after a job has stopped waiting. A ResumePoint
 * carries what that takes: it is built from a live operation or from a ledger entry, and resume
 * turns it into a new Submit operation that goes straight to polling, with no signing or upload.
 * The sheet shown at the deadline and the script's entry both end in resume, while reattachable
 * just gathers points for its caller to offer. The functions that change a job assert the main
 * thread first.
 */
#include "job/SubmissionResume.h"

#include "job/ApplicationContext.h"
#include "job/ItemDisplay.h"
#include "job/JobContext.h"
#include "job/JobWindow.h"
#include "job/NotaryPolling.h"
#include "job/Operation.h"
#include "job/SubmissionLedger.h"
#include "job/TrustSettings.h"
#include "job/WindowValues.h"
#include "platform/MainThread.h"

#include <QFileInfo>

namespace {

const QString logFileName = QStringLiteral("Submission Log.txt");
const QStringList stillProcessingButtons{QStringLiteral("OK"), QStringLiteral("Resume")};
// Index into stillProcessingButtons (0 is OK, 1 is Resume); reordering that list means changing
// this too.
constexpr int resumeButton = 1;

// Whole minutes, rounded down: 90 seconds read "1 minute", 59 seconds "0 minutes".
QString minutesText(std::chrono::seconds seconds)
{
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(seconds).count();
    return minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
}

} // namespace

namespace SubmissionResume {

ResumePoint pointOf(const Operation &operation, const PollingRecord &record)
{
    const JobContext &job = operation.job();
    // The values follow the order of ResumePoint's fields. The client is stored by name, so that
    // resume can look it up again with NotaryServices::named.
    return ResumePoint{record, job.appletURL().toLocalFile(), job.originalFileName(), job.submitFilePath(),
        operation.inputs().useDiskImage, NotaryServices::rowOf(operation.inputs().service).name};
}

void endStillProcessing(const std::shared_ptr<Operation> &operation, const ResumePoint &point)
{
    MainThread::assertMainThread("SubmissionResume::endStillProcessing");
    JobContext &job = operation->job();
    // The time quoted in the alert is the deadline setting as read now, not a measured wait.
    const std::chrono::seconds waited = TrustSettings::deadline(job.appDelegate().defaults());
    // clang-format off
    const QString text = QStringLiteral("Submitted, still processing at Apple: submission %1 has no verdict after %2. Choose Resume to keep waiting, or use Staple Only on '%3' once Apple has notarized it.").arg(point.record.requestUUID, minutesText(waited), point.itemPath);
    // clang-format on
    job.finalAlertOrMessage(Failure{FailureTitles::stillProcessingAtApple, text, text},
        stillProcessingButtons, [&job, point](int chosen) {
            // A job without a window is answered with the last button at once: only a person resumes.
            if (chosen == resumeButton && job.window())
                resume(job, point);
        });
}

std::shared_ptr<Operation> resume(JobContext &job, const ResumePoint &point)
{
    MainThread::assertMainThread("SubmissionResume::resume");
    if (job.isBusy())
        return nullptr;
    // Starts from the window's present inputs and overrides what belongs to the submission; the
    // rest, such as loggingToFile, follows the window.
    OperationInputs inputs = job.snapshotInputs();
    inputs.useDiskImage = point.uploadedDiskImage;
    inputs.pollingDelay = point.record.pollingDelay;
    // An empty or unknown client name, or Automatic, leaves the window's service in place.
    if (const std::optional<NotaryService> client = NotaryServices::named(point.client);
        client && *client != NotaryService::Automatic) {
        inputs.service = *client;
        inputs.serviceChosenAutomatically = false;
    }
    const std::shared_ptr<Operation> operation =
        job.beginOperation(OperationKind::Submit, JobContext::waitingStatus, inputs);
    if (!operation)
        return nullptr;

    // The paths are rebuilt from the item alone: for /W/Submitted/Tool.app the working folder is
    // /W/Submitted, and the original is looked for one level up, in /W under originalFileName.
    const QFileInfo item(point.itemPath);
    const QString workingFolder = item.absolutePath();
    job.setAppletURL(QUrl::fromLocalFile(point.itemPath));
    job.setOriginalFileName(point.originalFileName);
    job.setOriginalAppletURL(QUrl::fromLocalFile(
        QFileInfo(workingFolder).absolutePath() + QLatin1Char('/') + point.originalFileName));
    job.setSubmitFilePath(point.uploadedFile);
    job.values().setText(TextRole::appletNameField, abbreviatedPath(point.itemPath));
    if (job.window())
        job.window()->setTitle(
            job.appDelegate().documents().uniqueWindowNameFrom(point.originalFileName, &job));
    job.setInfoFailureCount(0);
    job.setInfo239FailureCount(0);
    // The job enters the state it would have after an upload: no longer submitting, but polling,
    // with Cancel available.
    job.setIsSubmitting(false);
    job.setIsPolling(true);
    job.setCanCancel(true);
    job.setProgressRunning(true);
    if (inputs.loggingToFile)
        job.openLogFile(workingFolder + QLatin1Char('/') + logFileName);

    // clang-format off
    operation->logBoldString(QStringLiteral("Resuming the wait for Apple's verdict on submission %1 of '%2'...").arg(point.record.requestUUID, point.itemPath));
    // clang-format on
    operation->setSubmissionID(point.record.requestUUID);
    // The submission's id has to be set on the operation before this call, since noteState does
    // nothing for an operation without one.
    SubmissionTracking::noteState(*operation, SubmissionStates::waiting);
    // Works on a copy, so the caller's point stays as it was. The old deadline may have passed
    // already and would end the new wait, hence a fresh one, and the count of service faults
    // starts again from zero.
    PollingRecord record = point.record;
    record.deadline = NotaryPolling::deadlineFromNow(job);
    record.serviceFaults = 0;
    NotaryPolling::armPollingTimer(operation, record, 0);
    return operation;
}

QList<ResumePoint> reattachable()
{
    QList<ResumePoint> points;
    const Result<QList<SubmissionEntry>> entries = SubmissionLedger().entries();
    // An unreadable ledger gives an empty list here, the same as having nothing to resume;
    // scriptedResume reports the error instead.
    if (!entries)
        return points;
    for (const SubmissionEntry &entry : entries.value()) {
        const bool stopped =
            entry.state == SubmissionStates::waiting || entry.state == SubmissionStates::stillProcessing;
        // A verdict is of no use without the item to staple, so entries whose item has been moved
        // or deleted are passed over.
        if (stopped && QFileInfo::exists(entry.itemPath))
            points.append(SubmissionTracking::resumePointOf(entry));
    }
    return points;
}

void scriptedResume(JobContext &job, const QString &submissionID)
{
    MainThread::assertMainThread("SubmissionResume::scriptedResume");
    const Result<std::optional<SubmissionEntry>> found = SubmissionLedger().find(submissionID);
    // Folds "unreadable" and "not found" into an empty optional; the chain below tells them apart
    // by testing found first.
    const std::optional<SubmissionEntry> entry = found ? found.value() : std::nullopt;
    // The order of the tests matters: entry is dereferenced once it is known to exist, and resume,
    // which starts the run, is the last condition, reached when nothing else refused. An empty
    // refusal at the end therefore means that the wait has begun.
    QString refusal;
    if (!found)
        refusal = QStringLiteral("The ledger of submissions cannot be read: %1").arg(found.error());
    else if (!entry)
        refusal = QStringLiteral("The ledger has no submission %1.").arg(submissionID);
    else if (!entry->inProgress())
        refusal = QStringLiteral("Submission %1 is %2: there is no verdict to wait for.")
                      .arg(submissionID, entry->state);
    else if (!QFileInfo::exists(entry->itemPath))
        refusal =
            QStringLiteral("The item of submission %1 is gone from '%2'.").arg(submissionID, entry->itemPath);
    else if (!resume(job, SubmissionTracking::resumePointOf(*entry)))
        refusal = QStringLiteral("The window is busy.");
    if (!refusal.isEmpty())
        job.finalAlertOrMessage(Failure{FailureTitles::cannotResume, refusal, refusal});
}

} // namespace SubmissionResume
