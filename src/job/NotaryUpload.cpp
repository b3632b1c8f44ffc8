/*
 * Takes a signed item through its upload: hash the archive, refuse a duplicate, send it, record
 * the submission, then hand over to NotaryPolling or end the run. The order guards the request
 * UUID, which is written beside the item and into the ledger before any later step can fail.
 * Working folder renames move the item, so paths are read from the job again after each rename
 * that matters. The upload itself blocks a background thread, while job flags, the script command
 * and the polling timer are handled in blocks posted to the main thread.
 */
#include "job/NotaryUpload.h"

#include "job/ApplicationContext.h"
#include "job/JobContext.h"
#include "job/NotaryClient.h"
#include "job/NotaryPolling.h"
#include "job/Operation.h"
#include "job/OperationSteps.h"
#include "job/ScriptCommand.h"
#include "job/SubmissionLedger.h"
#include "job/TrustSettings.h"
#include "job/WorkingFolder.h"
#include "platform/AtomicFile.h"
#include "platform/FileTree.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using FailureTitles::seeTheLog;

namespace {

const QString submittedSuffix = QStringLiteral("Submitted");
// Marks the folder both after a failed upload and after a refused duplicate; in the second case
// the signed item is still inside.
const QString failedSuffix = QStringLiteral("Failed");
const QString skippingStaplingArgument = QStringLiteral("skippingStapling");

} // namespace

bool NotaryUpload::writeRequestUUID(const QString &folder, const QString &requestUUID)
{
    return AtomicFile::write(folder + QLatin1Char('/') + requestUUIDFileName, requestUUID.toUtf8()).ok();
}

// Both callers run this before they rename the working folder, while the paths the job holds still
// point at the files. An empty path means there is nothing to remove.
void NotaryUpload::deleteUploadedArchive(Operation &operation)
{
    JobContext &job = operation.job();
    const QString uploaded = job.submitFilePath();
    // A disk image or flat package uploaded as itself is the item: it stays.
    if (!uploaded.isEmpty() && uploaded != job.appletURL().toLocalFile())
        FileTree::removeTree(uploaded);
}

StageFailure NotaryUpload::uploadForNotarizingWithAppleID(
    const std::shared_ptr<Operation> &operation, const QString &primaryBundleID)
{
    JobContext &job = operation->job();
    const NotaryCredentials credentials = OperationSteps::credentials(*operation);

    const QString uploaded = job.submitFilePath();
    // Hashed before the upload because the archive is deleted right after it, and the duplicate
    // check, the ledger entry and the polling record all need the value.
    const QString sha256 = sha256Of(uploaded);
    if (StageFailure refusal = refusalOfDuplicate(*operation, sha256))
        return refusal;

    // clang-format off
    operation->logBoldString(QStringLiteral("Uploading file to Apple for notarizing. This can take a while, depending on file size, upload speed, and any other uploads in progress. Do not interrupt this process..."));
    // clang-format on
    const NotaryResult<UploadReceipt> receipt =
        job.notaryClient().upload(*operation, job.submitFilePath(), primaryBundleID, credentials);
    const QString item = job.appletURL().toLocalFile();
    // The service knows the id from now on: it goes beside the item before anything else can fail
    // or be interrupted (the folder's rename below takes the file along).
    SubmissionEntry entry;
    // This first entry carries the paths as they are before the rename, so an interruption from
    // here on still leaves the submission on record.
    if (receipt) {
        recordRequestUUID(*operation, QFileInfo(item).path(), receipt->submissionID);
        entry = SubmissionEntry{receipt->submissionID, sha256, uploaded, item, job.originalFileName(),
            operation->inputs().useDiskImage, job.notaryClient().clientName(), credentials,
            operation->inputs().pollingDelay, SubmissionStates::waiting, {}, {}};
        SubmissionTracking::recordUpload(*operation, entry);
    }
    // Done for success and failure alike: the archive has served its purpose once the client has
    // answered, and the signed item is a separate file unless it was uploaded as itself.
    deleteUploadedArchive(*operation);

    if (!receipt) {
        const NotaryError &error = receipt.error();
        // An unreadable reply is kept apart from a plain failure: the service may hold the upload,
        // so this path neither deletes the item nor renames the folder.
        if (error.kind == NotaryError::Kind::UnreadableReply)
            return keepItemWithoutRequestUUID(*operation, error);
        // The item is removed before the rename because its path was taken from the folder's old
        // name.
        FileTree::removeTree(item);
        WorkingFolder::renameWorkingFolderWith(*operation, failedSuffix);
        return seeTheLog(FailureTitles::errorUploadingFile, error.message);
    }

    // The job leaves the submitting state for the polling state in one posted block, so nothing on
    // the main thread can run between the two changes.
    operation->postToMain([operation] {
        JobContext &job = operation->job();
        job.setIsPolling(true);
        job.setIsSubmitting(false);
    });
    if (receipt->message)
        operation->logBoldString(QStringLiteral("Upload result: %1").arg(*receipt->message));
    WorkingFolder::renameWorkingFolderWith(*operation, submittedSuffix);
    // The folder has a new name now, so both paths are read from the job again and the entry is
    // recorded a second time; otherwise the ledger would go on pointing into the folder's old
    // name.
    entry.itemPath = job.appletURL().toLocalFile();
    entry.archivePath = job.submitFilePath();
    SubmissionTracking::recordUpload(*operation, entry);
    startPollingOrFinish(operation, credentials, receipt->submissionID, sha256);
    return std::nullopt;
}

QString NotaryUpload::sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A file that opens but fails while being read also gives an empty string. A readable empty
    // file does not: its hash is 64 hex digits like any other.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

StageFailure NotaryUpload::refusalOfDuplicate(Operation &operation, const QString &sha256)
{
    JobContext &job = operation.job();
    // Without a hash there is nothing to compare, so an unreadable archive passes this check and
    // the upload is attempted.
    if (sha256.isEmpty() || TrustSettings::duplicatesAllowed(job.appDelegate().defaults()))
        return std::nullopt;
    const std::optional<SubmissionEntry> earlier = SubmissionLedger().activeWithSha256(sha256);
    if (!earlier)
        return std::nullopt;
    // Nothing was sent: the signed item stays for a look, the folder says it went no further.
    deleteUploadedArchive(operation);
    WorkingFolder::renameWorkingFolderWith(operation, failedSuffix);
    // clang-format off
    const QString text = QStringLiteral("This archive was already submitted as %1 (%2), so it was not uploaded again. Resume that submission, or allow duplicate uploads to send it once more.").arg(earlier->id, earlier->state);
    // clang-format on
    return Failure{FailureTitles::alreadySubmitted, text, text};
}

void NotaryUpload::recordRequestUUID(Operation &operation, const QString &folder, const QString &requestUUID)
{
    // A failed write is logged and the run goes on, since the upload has already happened; the
    // ledger entry and the polling record carry the same UUID.
    if (!writeRequestUUID(folder, requestUUID))
        operation.logToFile(QStringLiteral("Could not write %1 in '%2'.").arg(requestUUIDFileName, folder));
}

StageFailure NotaryUpload::keepItemWithoutRequestUUID(Operation &operation, const NotaryError &error)
{
    if (!error.detail.isEmpty())
        operation.logError(error.detail);
    // The service took the upload, so the file may well be with Apple: the signed item is the
    // one a later Staple Only needs, and it cannot be signed the same way again.
    operation.logString(QStringLiteral("The signed item has been kept in '%1': the upload may have reached "
                                       "Apple even though no RequestUUID came back.")
                            .arg(operation.job().appletURL().toLocalFile()));
    // The failure goes back without a ledger entry or a timer, because there is no submission ID
    // to query.
    return seeTheLog(FailureTitles::noRequestUUIDReturned, error.message);
}

void NotaryUpload::startPollingOrFinish(const std::shared_ptr<Operation> &operation,
    const NotaryCredentials &credentials, const QString &requestUUID, const QString &archiveSha256)
{
    PollingRecord record{credentials, requestUUID, operation->inputs().pollingDelay, archiveSha256};
    // The deadline is taken before the post, so time the block spends queued for the main thread
    // counts against the wait.
    record.deadline = NotaryPolling::deadlineFromNow(operation->job());
    // The held command is the main thread's to read. (A cancel during the upload has ended the run
    // already, and the post is dropped.)
    operation->postToMain([operation, record] {
        JobContext &job = operation->job();
        ScriptCommand *command = job.currentCommand();
        const QUrl item = job.appletURL();
        // Without a script command the run goes on to polling. A script that skips stapling gets
        // the item's URL as its result, and the return keeps the timer from being armed for a
        // finished run.
        if (command && command->evaluatedArgument(skippingStaplingArgument).toBool()) {
            job.finishOperation(*operation, QVariant::fromValue(item));
            return;
        }
        // clang-format off
        operation->logBoldString(QStringLiteral("Checking for the result of Apple's process. This usually takes several minutes, but could take even longer..."));
        // clang-format on
        if (command)
            command->setScriptErrorOffendingObjectDescriptor(QFileInfo(item.toLocalFile()).fileName());
        // The first query comes one full polling delay from here: with a delay of 60 it starts
        // about a minute later, not at once.
        NotaryPolling::armPollingTimer(operation, record, record.pollingDelay);
        operation->changeStatus(JobContext::waitingStatus);
        // Cancelling is offered again for the wait, unless it was already pressed and is still
        // being dealt with.
        if (!operation->cancelPressed())
            job.setCanCancel(true);
    });
}
