/*
 * Waits for the service's verdict on an upload and acts on it. Each round is a timer that fires, a
 * status query in the background and a choice. An open status or a passing fault goes to
 * pollOrCancelWithInfo, which checks for a cancel and the deadline before it arms the timer again.
 * A verdict leads to notarized, which staples, or to rejected, which deletes the item. The
 * PollingRecord handed from round to round carries the request, credentials, deadline and service
 * fault count, while the job keeps the counts of other failures.
 */
#include "job/NotaryPolling.h"

#include "job/ApplicationContext.h"
#include "job/JobClock.h"
#include "job/JobContext.h"
#include "job/NotaryClient.h"
#include "job/NotaryLogFetch.h"
#include "job/NotaryLogIssues.h"
#include "job/Operation.h"
#include "job/SettingsKeys.h"
#include "job/Stapling.h"
#include "job/SubmissionLedger.h"
#include "job/SubmissionResume.h"
#include "job/ToolErrorText.h"
#include "job/TrustSettings.h"
#include "job/UserNotifications.h"
#include "job/VerdictCheck.h"
#include "job/WorkingFolder.h"
#include "platform/Defaults.h"
#include "platform/FileTree.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

using FailureTitles::seeTheLog;

namespace {

const QString failedSuffix = QStringLiteral("Failed");

} // namespace

void NotaryPolling::armPollingTimer(
    const std::shared_ptr<Operation> &operation, const PollingRecord &record, double delaySeconds)
{
    // The lambda keeps the operation alive and holds its own copy of the record, so a changed
    // field reaches the next round only if the changed record is passed in here.
    operation->armPollingTimer(delaySeconds, [operation, record] { staplingTimerFired(operation, record); });
}

void NotaryPolling::staplingTimerFired(
    const std::shared_ptr<Operation> &operation, const PollingRecord &record)
{
    operation->runInBackground([operation, record] { continueStaplingWithInfo(operation, record); });
}

void NotaryPolling::continueStaplingWithInfo(
    const std::shared_ptr<Operation> &operation, const PollingRecord &record)
{
    JobContext &job = operation->job();
    const NotaryResult<SubmissionStatus> status =
        job.notaryClient().status(*operation, record.requestUUID, record.credentials);
    if (!status) {
        queryFailed(operation, record, status.error());
        return;
    }
    switch (status->state) {
    case SubmissionStatus::State::InProgress:
        // The record goes on unchanged, its serviceFaults included: a good answer between two
        // faults does not reset the back-off.
        pollOrCancelWithInfo(operation, record, record.pollingDelay);
        return;
    case SubmissionStatus::State::Accepted:
        notarized(operation, record, *status);
        return;
    case SubmissionStatus::State::Invalid:
    case SubmissionStatus::State::Rejected:
        rejected(*operation, record, *status);
        return;
    }
}

void NotaryPolling::pollOrCancelWithInfo(
    const std::shared_ptr<Operation> &operation, const PollingRecord &record, double delaySeconds)
{
    // Looked at before the deadline, so a wait that was cancelled and has also run out ends as
    // cancelled.
    if (operation->cancelPressed()) {
        operation->logBoldString(QStringLiteral("Process cancelled..."));
        // clang-format off
        operation->dispatchFailure(seeTheLog(FailureTitles::processCancelled, QStringLiteral("Process cancelled. The app has been uploaded, but notarizing has not been confirmed. Once you get a confirmation email on your Apple ID email account, you can staple the app using the Staple Only button.")));
        // clang-format on
        return;
    }
    // Checked only between queries, and the delay below is not shortened to fit, so a wait can
    // outlast its deadline by one delay and one query.
    if (operation->job().clock().now() >= record.deadline) {
        stillProcessing(operation, record);
        return;
    }
    operation->logBoldString(QStringLiteral("Awaiting result from Apple..."));
    armPollingTimer(operation, record, delaySeconds);
}

std::chrono::steady_clock::time_point NotaryPolling::deadlineFromNow(const JobContext &job)
{
    // A steady_clock point: setting the computer's clock neither shortens nor extends the wait. It
    // is compared with the same job clock in pollOrCancelWithInfo.
    return job.clock().now() + TrustSettings::deadline(job.appDelegate().defaults());
}

void NotaryPolling::stillProcessing(const std::shared_ptr<Operation> &operation, const PollingRecord &record)
{
    // Not a failure of the submission: it stays "Submitted" with its item, for Resume or Staple Only.
    SubmissionTracking::noteState(*operation, SubmissionStates::stillProcessing);
    // The operation can end or be replaced before the main thread gets to this, so both are
    // checked there and not before posting.
    operation->postToMain([operation, record] {
        if (operation->hasEnded() || !operation->isCurrent())
            return;
        SubmissionResume::endStillProcessing(operation, SubmissionResume::pointOf(*operation, record));
    });
}

bool NotaryPolling::isServiceFault(const NotaryError &error)
{
    return error.kind == NotaryError::Kind::Network || error.kind == NotaryError::Kind::Server
        || error.kind == NotaryError::Kind::RateLimited;
}

// The delay doubles with each fault: the first waits firstServiceFaultDelay, the second twice
// that, the third four times, up to longestServiceFaultDelay. Holding faults at 16 keeps the power
// at 2^15 or below. The jitter is applied after the cap, so a delay can exceed the longest one by
// the share serviceFaultJitter.
double NotaryPolling::serviceFaultDelay(uint faults, double jitter)
{
    const double doubled = firstServiceFaultDelay * std::pow(2.0, double(std::min(faults, 16u)) - 1);
    const double base = std::min(doubled, longestServiceFaultDelay);
    return base * (1 + serviceFaultJitter * std::clamp(jitter, -1.0, 1.0));
}

void NotaryPolling::backOff(
    const std::shared_ptr<Operation> &operation, PollingRecord record, const NotaryError &error)
{
    // record is this call's own copy; the raised count lasts because the copy is passed on below.
    record.serviceFaults += 1;
    // generateDouble gives 0 up to but not including 1, which is stretched to -1 up to 1: 0.75
    // becomes 0.5, a delay lengthened by half the jitter.
    double delay =
        serviceFaultDelay(record.serviceFaults, QRandomGenerator::global()->generateDouble() * 2 - 1);
    // The service's wish can only lengthen the delay, and counts for no more than
    // maximumPollingDelay. With a delay of 40, a retryAfter of 10 changes nothing.
    if (error.kind == NotaryError::Kind::RateLimited && error.retryAfter)
        delay =
            std::max(delay, std::min(double(error.retryAfter->count()), SettingsKeys::maximumPollingDelay));
    operation->logString(QStringLiteral("%1 Will try again in %2 seconds (fault %3 of this wait).")
                             .arg(error.message)
                             .arg(qRound(delay))
                             .arg(record.serviceFaults));
    pollOrCancelWithInfo(operation, record, delay);
}

// Sorts a failed query by how patient the wait should be: an unknown id has a retry limit from the
// settings, an empty reply costs nothing, a service fault backs off, and the rest share a small
// fixed number of retries.
void NotaryPolling::queryFailed(
    const std::shared_ptr<Operation> &operation, const PollingRecord &record, const NotaryError &error)
{
    JobContext &job = operation->job();
    switch (error.kind) {
    case NotaryError::Kind::NotFoundYet:
        retryAfter239(operation, record, error.message);
        return;
    case NotaryError::Kind::EmptyReply:
        // Nothing said is no news: wait as usual, without counting it.
        pollOrCancelWithInfo(operation, record, record.pollingDelay);
        return;
    default:
        break;
    }
    // No count limits these retries; a cancel, the deadline or a different answer ends them.
    if (isServiceFault(error)) {
        backOff(operation, record, error);
        return;
    }
    // Everything else, an unreadable reply included, is a passing fault of the query, never a
    // verdict: the signed item stays until the service has really judged it.
    const uint failures = job.infoFailureCount();
    // Refused credentials count here too. With a limit of 3, the failures found at counts 0, 1 and
    // 2 are retried and the fourth ends the run.
    if (failures < ordinaryRetryLimit) {
        job.setInfoFailureCount(failures + 1);
        operation->logToFile(error.message + QStringLiteral(" Will try again shortly."));
        pollOrCancelWithInfo(operation, record, ordinaryRetryDelay);
        return;
    }
    operation->dispatchFailure(seeTheLog(FailureTitles::failedToRetrieveInfo, error.message));
}
void NotaryPolling::retryAfter239(
    const std::shared_ptr<Operation> &operation, const PollingRecord &record, const QString &baseMessage)
{
    JobContext &job = operation->job();
    // Compared as unsigned numbers, as the setting has always been read.
    const quint64 limit =
        quint64(job.appDelegate().defaults().integerValue(SettingsKeys::prefRetryLimitFor239Failure));
    const quint64 count = job.info239FailureCount();
    // The limit itself still passes: with 2, the counts 0, 1 and 2 are retried and the fourth
    // answer fails. Past this test count is at most limit, so the unsigned limit - count below
    // cannot wrap. A negative setting turns into a huge limit.
    if (count > limit) {
        operation->dispatchFailure(seeTheLog(FailureTitles::failedToRetrieveInfo, baseMessage));
        return;
    }
    // clang-format off
    operation->logBoldString(QStringLiteral("Apple's servers are responding incorrectly, claiming they don't recognize the UUID they have provided. Typically they correct themselves in time, but it can take a while — potentially several hours. Kestrane will keep polling for about %1 more minutes.").arg(limit - count));
    // clang-format on
    const uint newCount = uint(count + 1);
    job.setInfo239FailureCount(newCount);
    // Uses the count with this answer included: were early239Answers 5, answers 1 to 4 would take
    // the early delay and the fifth the late one.
    const double delay = newCount < early239Answers ? early239RetryDelay : late239RetryDelay;
    operation->logToFile(
        baseMessage + QStringLiteral(" Will try again in %1 seconds.").arg(delay, 0, 'f', 6));
    pollOrCancelWithInfo(operation, record, delay);
}

void NotaryPolling::notarized(
    const std::shared_ptr<Operation> &operation, const PollingRecord &record, const SubmissionStatus &status)
{
    JobContext &job = operation->job();
    // Noted before the log is fetched, so the acceptance is on record even if a cancel during the
    // fetch stops everything after it.
    SubmissionTracking::noteState(*operation, SubmissionStates::accepted);
    const std::optional<QByteArray> document = reportIssues(*operation, record, status);
    // The log can take a while to come: a cancel meanwhile has ended the run, and nothing of the
    // verdict is announced or stapled then.
    if (operation->cancelPressed() || operation->hasEnded())
        return;
    // document may be absent here, when there was no log or it could not be read; the check is
    // made all the same.
    if (StageFailure mismatch = VerdictCheck::check(*operation, record, document)) {
        // Notarized, but not this item as it is now: nothing is stapled, and the item stays.
        SubmissionTracking::noteState(*operation, SubmissionStates::mismatch);
        operation->dispatchFailure(*mismatch);
        return;
    }
    // Waiting ends only here: a cancel while the log is fetched or the verdict checked leaves a
    // submission that Staple Only can finish.
    operation->postToMain([operation] { operation->job().setIsPolling(false); });
    // Reached only after the cancel and mismatch checks, so an item that failed them is never
    // marked as stapling.
    operation->markStapling();

    operation->logBoldString(QStringLiteral("The submission has been notarized and will now be stapled..."));
    operation->changeStatus(JobContext::staplingStatus);
    const bool showWhenActive = job.appDelegate().defaults().boolValue(SettingsKeys::userInfoShowWhenActive);
    operation->postToMain([operation, showWhenActive] {
        // Stapling is not cancelled: the ticket is Apple's already.
        operation->job().setCanCancel(false);
        UserNotifications::post(QStringLiteral("Notarization Successful"),
            QStringLiteral("Now stapling the submission"), showWhenActive);
    });
    Stapling::runStaplerAndFinish(operation);
}

// Writes the whole log to the log file and a summary of its issues to the job's log. The document
// is returned whether or not it lists issues, so that notarized can check the verdict without a
// second fetch.
std::optional<QByteArray> NotaryPolling::reportIssues(
    Operation &operation, const PollingRecord &record, const SubmissionStatus &status)
{
    const std::optional<QByteArray> document =
        NotaryLogFetch::logOf(operation, status, record.requestUUID, record.credentials);
    if (!document)
        return document;
    operation.logToFile(QStringLiteral("LogFileURL full contents: %1").arg(QString::fromUtf8(*document)));
    const std::optional<QString> summary = NotaryLogIssues::issueSummary(*document);
    if (!summary)
        return document;
    // clang-format off
    operation.logBoldString(QStringLiteral("Apple's servers reported one or more issues with this submission, which may or may not affect how it is treated by Gatekeeper. It will still be notarized, but you should check the result carefully before distributing it. Here is a summary of the issues:"));
    // clang-format on
    operation.logError(*summary);
    return document;
}

// Ends the run for Invalid and Rejected alike; only the noted state differs. The item is deleted
// here, so this must be reached on a real verdict only, never on a failed query.
void NotaryPolling::rejected(
    Operation &operation, const PollingRecord &record, const SubmissionStatus &status)
{
    JobContext &job = operation.job();
    SubmissionTracking::noteState(operation,
        status.state == SubmissionStatus::State::Invalid ? SubmissionStates::invalid
                                                         : SubmissionStates::rejected);
    QString failureText = status.text;
    // The log is an addition: when it cannot be had, the failure still shows the status text
    // alone.
    if (const std::optional<QByteArray> document =
            NotaryLogFetch::logOf(operation, status, record.requestUUID, record.credentials))
        failureText = QStringLiteral("%1\n%2").arg(status.text, QString::fromUtf8(*document));

    const QString item = job.appletURL().toLocalFile();
    const QString uploaded = job.submitFilePath();
    FileTree::removeTree(item);
    // The uploaded file may be the item itself, already removed above, or not be set at all; an
    // empty path must not reach removeTree.
    if (!uploaded.isEmpty() && uploaded != item)
        FileTree::removeTree(uploaded);
    WorkingFolder::renameWorkingFolderWith(operation, failedSuffix);
    // Dispatched last, so the deletions and the renaming of the working folder are done before the
    // failure is reported.
    operation.dispatchFailure(seeTheLog(FailureTitles::notarizationFailed, failureText));
}
