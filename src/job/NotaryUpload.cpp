#include "job/NotaryUpload.h"

#include "job/MainWinController.h"
#include "job/NotaryClient.h"
#include "job/NotaryPolling.h"
#include "job/NotaryReplies.h"
#include "job/Operation.h"
#include "job/ScriptCommand.h"
#include "job/SubmissionReplies.h"
#include "job/ToolErrorText.h"
#include "job/WorkingFolder.h"
#include "platform/FileTree.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

using FailureTitles::seeTheLog;

namespace {

const QString submittedSuffix = QStringLiteral("Submitted");
const QString failedSuffix = QStringLiteral("Failed");
const QString skippingStaplingArgument = QStringLiteral("skippingStapling");

} // namespace

bool NotaryUpload::writeRequestUUID(const QString &folder, const QString &requestUUID)
{
    QSaveFile file(folder + QLatin1Char('/') + requestUUIDFileName);
    return file.open(QIODevice::WriteOnly) && file.write(requestUUID.toUtf8()) >= 0 && file.commit();
}

void NotaryUpload::deleteUploadedArchive(Operation &operation)
{
    MainWinController &job = operation.job();
    const QString uploaded = job.submitFilePath();
    // A disk image or flat package uploaded as itself is the item: it stays.
    if (!uploaded.isEmpty() && uploaded != job.appletURL().toLocalFile())
        FileTree::removeTree(uploaded);
}

StageFailure NotaryUpload::uploadForNotarizingWithAppleID(
    const std::shared_ptr<Operation> &operation, const QString &primaryBundleID)
{
    MainWinController &job = operation->job();
    const OperationInputs &inputs = operation->inputs();
    const NotaryCredentials credentials{inputs.appleID, inputs.keychainItem, inputs.providerName};

    // clang-format off
    operation->logBoldString(QStringLiteral("Uploading file to Apple for notarizing. This can take a while, depending on file size, upload speed, and any other uploads in progress. Do not interrupt this process..."));
    // clang-format on
    const TavoTaskResponse response =
        job.notaryClient().upload(*operation, job.submitFilePath(), primaryBundleID, credentials);
    deleteUploadedArchive(*operation);
    const QString item = job.appletURL().toLocalFile();

    if (response.status != 0) {
        FileTree::removeTree(item);
        WorkingFolder::renameWorkingFolderWith(*operation, failedSuffix);
        return seeTheLog(FailureTitles::errorUploadingFile,
            toolErrorText(QStringLiteral("in xcrun altool --notarize-app"), response));
    }

    const SubmissionReplies::UploadReply reply = SubmissionReplies::uploadReply(response.outputData);
    if (!reply.requestUUID) {
        if (const std::optional<QString> error = response.errorString())
            operation->logError(*error);
        // The tool said it succeeded, so the file may well be with Apple: the signed item is the
        // one a later Staple Only needs, and it cannot be signed the same way again.
        operation->logString(
            QStringLiteral("The signed item has been kept in '%1': the upload may have reached "
                           "Apple even though no RequestUUID came back.")
                .arg(item));
        return seeTheLog(
            FailureTitles::noRequestUUIDReturned, QStringLiteral("No RequestUUID returned from upload."));
    }

    operation->postToMain([operation] {
        if (operation->hasEnded())
            return;
        MainWinController &job = operation->job();
        job.setIsPolling(true);
        job.setIsSubmitting(false);
    });
    if (reply.successMessage)
        operation->logBoldString(QStringLiteral("Upload result: %1").arg(*reply.successMessage));
    WorkingFolder::renameWorkingFolderWith(*operation, submittedSuffix);
    const QString folder = QFileInfo(job.appletURL().toLocalFile()).path();
    if (!writeRequestUUID(folder, *reply.requestUUID))
        operation->logToFile(QStringLiteral("Could not write %1 in '%2'.").arg(requestUUIDFileName, folder));
    startPollingOrFinish(operation, *reply.requestUUID);
    return std::nullopt;
}

void NotaryUpload::startPollingOrFinish(
    const std::shared_ptr<Operation> &operation, const QString &requestUUID)
{
    const OperationInputs &inputs = operation->inputs();
    const PollingRecord record{
        inputs.appleID, inputs.keychainItem, requestUUID, inputs.pollingDelay, inputs.providerName};
    // The held command is the main thread's to read.
    operation->postToMain([operation, record] {
        // A cancel during the upload has ended the run already.
        if (operation->hasEnded())
            return;
        MainWinController &job = operation->job();
        ScriptCommand *command = job.currentCommand();
        const QUrl item = job.appletURL();
        if (command && command->evaluatedArgument(skippingStaplingArgument).toBool()) {
            job.finishOperation(*operation, QVariant::fromValue(item));
            return;
        }
        // clang-format off
        operation->logBoldString(QStringLiteral("Checking for the result of Apple's process. This usually takes several minutes, but could take even longer..."));
        // clang-format on
        if (command)
            command->setScriptErrorOffendingObjectDescriptor(QFileInfo(item.toLocalFile()).fileName());
        NotaryPolling::armPollingTimer(operation, record, record.pollingDelay);
        operation->changeStatus(MainWinController::waitingStatus);
        if (!operation->cancelPressed())
            job.setCanCancel(true);
    });
}
