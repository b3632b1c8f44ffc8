/*
 * Takes an item from the user's choice to the notary upload. The entry points differ in where the
 * item comes from and meet in submitURL, which begins the operation and runs the quick checks on
 * the main thread, asking for an item if none was given. submitAsyncWithAppleID then claims the
 * working folder and hands over to runChain in the background, which checks credentials, fills the
 * folder, signs, wraps and uploads. Stages report through StageFailure, where an empty value means
 * no failure, and the job carries the item's paths from one stage to the next.
 */
#include "job/SubmitWorkflow.h"

#include "job/ApplicationContext.h"
#include "job/CodeSigning.h"
#include "job/Entitlements.h"
#include "job/ItemDisplay.h"
#include "job/JobContext.h"
#include "job/JobWindow.h"
#include "job/NotaryClient.h"
#include "job/NotaryUpload.h"
#include "job/Operation.h"
#include "job/OperationSteps.h"
#include "job/PackageSigning.h"
#include "job/ScriptErrors.h"
#include "job/UploadArchive.h"
#include "job/WindowValues.h"
#include "job/WorkingFolder.h"
#include "platform/Bundle.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <functional>
#include <vector>

namespace {

const QString blockedText = QStringLiteral("Inteface is blocked.");
const QString noIdentityPlaceholder =
    QStringLiteral("No Developer ID codesigning identities have been found.");
// An identity equal to this text counts as no identity in mainThreadChecksPass.
const QString noIdentitiesItem = QStringLiteral("No Developer ID identities found");
// clang-format off
const QString installerIdentityText = QStringLiteral("Packages require a 'Developer ID Installer' certificate that matches the identity you have chosen (%1).");
// clang-format on

bool isBundleKind(const QString &kind)
{
    return kind == QLatin1String("app") || kind == QLatin1String("plugin")
        || kind == QLatin1String("fmplugin");
}

// The last suffix in lower case, so "Tool.1.2.PKG" is a "pkg". The chain chooses how to sign and
// wrap by this word, not by the file's content.
QString kindOf(const QUrl &item)
{
    return QFileInfo(item.toLocalFile()).suffix().toLower();
}

} // namespace

const QString SubmitWorkflow::panelMessage =
    QStringLiteral("Choose an app, plugin, fmplugin, flat package or disk image to copy and submit");
const QStringList SubmitWorkflow::submittableTypes{QStringLiteral("app"), QStringLiteral("dmg"),
    QStringLiteral("pkg"), QStringLiteral("fmplugin"), QStringLiteral("plugin")};

// Passing no item makes submitURL open the panel once its checks have passed.
void SubmitWorkflow::doSubmit(JobContext &job)
{
    job.setSuppressDialogs(false);
    submitURL(job, std::nullopt);
}

void SubmitWorkflow::doDirectSubmit(JobContext &job)
{
    job.cancelDirectSubmitUI();
    job.setSuppressDialogs(false);
    submitURL(job, job.originalAppletURL());
}

// Unlike the window's commands, this leaves the job's setting for suppressed dialogs as the caller
// made it.
void SubmitWorkflow::scriptedSubmit(JobContext &job, const QUrl &item)
{
    submitURL(job, item);
}

void SubmitWorkflow::doCancelDirectSubmit(JobContext &job)
{
    job.cancelDirectSubmitUI();
    // The window no longer holds the item, so it no longer carries its name.
    if (JobWindow *window = job.window())
        window->setTitle(job.appDelegate().documents().uniqueWindowNameFrom(std::nullopt, &job));
}

// Where the untouched original lies after an earlier run: for /W/Tool.app with the base name
// "Tool" this is "/W/Tool - Notarized/Tool - Unmodified Original/Tool.app".
QString SubmitWorkflow::notarizedOriginalFor(const QString &itemPath)
{
    const QFileInfo item(itemPath);
    const QString base = WorkingFolder::baseName(item.fileName());
    return QStringLiteral("%1/%2 - Notarized/%2 - Unmodified Original/%3")
        .arg(item.path(), base, item.fileName());
}

// Repeats the last item. If it is no longer at its place, the original set aside by an earlier run
// is copied back first; when there is none, or the copy does not succeed, the user is told and no
// operation begins.
void SubmitWorkflow::doSubmitAgain(JobContext &job)
{
    const QString item = job.originalAppletURL().toLocalFile();
    if (!FileTree::exists(item)) {
        const QString aside = notarizedOriginalFor(item);
        const bool copiedBack = FileTree::exists(aside) && !FileTree::copyTree(aside, item);
        if (!copiedBack) {
            OperationSteps::showRepeatedItemGone(job, item);
            return;
        }
    }
    job.setSuppressDialogs(false);
    submitURL(job, job.originalAppletURL());
}

// --- main thread -------------------------------------------------------------------------------

void SubmitWorkflow::setItem(JobContext &job, const QUrl &item)
{
    // Cleaning drops a trailing slash, as in "/W/Tool.app/". With it, QFileInfo would give an
    // empty file name and suffix, and the item would have neither name nor kind.
    const QString path = QDir::cleanPath(item.toLocalFile());
    job.setOriginalAppletURL(QUrl::fromLocalFile(path));
    job.setOriginalFileName(QFileInfo(path).fileName());
    job.setLastAction(JobContext::submitAction);
}

void SubmitWorkflow::submitURL(JobContext &job, const std::optional<QUrl> &item)
{
    // Set before the checks, because the package check reads the item back from the job.
    if (item)
        setItem(job, *item);
    const std::shared_ptr<Operation> operation =
        OperationSteps::begin(job, OperationKind::Submit, JobContext::submittingStatus, blockedText);
    if (!operation)
        return;
    job.setInfoFailureCount(0);
    job.setInfo239FailureCount(0);
    // DropDMG's choice counts only while DropDMG is there to make the image.
    operation->inputs().useDropDMG = operation->inputs().useDropDMG && job.appDelegate().hasDropDMG();

    if (!mainThreadChecksPass(job, *operation, item.has_value()))
        return;
    if (item)
        showItemAndStart(job, operation);
    else
        chooseItem(job, operation);
}

// The cheap checks, made before a panel opens or a folder is created. Each failed check here ends
// in false, and the caller goes no further.
bool SubmitWorkflow::mainThreadChecksPass(JobContext &job, const Operation &operation, bool itemGiven)
{
    if (!OperationSteps::credentialsPresent(job, operation))
        return false;
    const QString identity = operation.inputs().identity;
    if (identity == noIdentitiesItem || identity.isEmpty()) {
        job.finalAlertOrMessage(
            FailureTitles::noIdentitiesFound, noIdentityPlaceholder, noIdentityPlaceholder);
        if (job.window())
            job.window()->beep();
        return false;
    }
    // Looked at when the item is already known. Before the panel has been answered, the job's URL
    // may still be that of an earlier item. A package needs an installer certificate as well as
    // the signing identity, hence the second list.
    if (itemGiven && kindOf(job.originalAppletURL()) == QLatin1String("pkg")
        && !job.appDelegate().installerIdentities().contains(identity)) {
        const QString text = installerIdentityText.arg(identity);
        job.finalAlertOrMessage(FailureTitles::installerIdentityNotFound, text, text);
        if (job.window())
            job.window()->beep();
        return false;
    }
    return true;
}

// Where both routes meet again, with the item given at the start or picked in the panel; setItem
// must have run, since the name is read from the job.
void SubmitWorkflow::showItemAndStart(JobContext &job, const std::shared_ptr<Operation> &operation)
{
    const QString name = job.originalFileName();
    job.values().setText(TextRole::appletNameField, name);
    if (JobWindow *window = job.window())
        window->setTitle(job.appDelegate().documents().uniqueWindowNameFrom(name, &job));
    job.setProgressRunning(true);
    OperationSteps::clearLogUnlessKept(job);
    submitAsyncWithAppleID(job, operation);
}

void SubmitWorkflow::chooseItem(JobContext &job, const std::shared_ptr<Operation> &operation)
{
    JobWindow::OpenPanelOptions options;
    options.message = panelMessage;
    options.allowedFileTypes = submittableTypes;
    // The callback holds the shared pointer, which keeps the operation alive while the panel is
    // open. setItem comes first here as well, since showItemAndStart reads what it stored.
    OperationSteps::chooseItem(job, operation, options, [operation](JobContext &chooser, const QUrl &item) {
        chooser.changeStatus(JobContext::submittingStatus);
        setItem(chooser, item);
        showItemAndStart(chooser, operation);
    });
}

// Last step on the main thread. The choices that come from the window are read here, so that the
// background chain works from fixed values.
void SubmitWorkflow::submitAsyncWithAppleID(JobContext &job, const std::shared_ptr<Operation> &operation)
{
    const QString item = job.originalAppletURL().toLocalFile();
    const QString kind = kindOf(job.originalAppletURL());
    job.setCanCancel(true);
    OperationInputs &inputs = operation->inputs();
    // The panel may have been open a while: the box is read now.
    inputs.skipEnclosures = job.values().box(Box::dontSignEnclosuresCheckbox);
    // Drops the path left by an earlier run; wrapping sets the new one once there is a file to
    // upload.
    job.setSubmitFilePath(QString());

    if (const StageFailure refusal = WorkingFolder::refusalOfItem(item)) {
        job.finalAlertOrMessage(*refusal);
        return;
    }
    // Claimed under the job's own id before any work starts; without a claim the run ends here
    // with the failure for an item already taken.
    std::shared_ptr<WorkingFolder::Claim> claim = WorkingFolder::claim(item, job.uniqueID());
    if (!claim) {
        job.finalAlertOrMessage(WorkingFolder::failureForClaimedItem(item));
        return;
    }
    inputs.entitlements = Entitlements::boxEntitlements(job);
    const QUrl extraFile = job.extraEntitlementsURL();
    // The lambda captures claim though it does not pass it on: that keeps the claim alive for as
    // long as the background work exists. Removing it from the capture list would release the
    // claim when this method returns.
    operation->runInBackground([operation, claim, kind, extraFile] { runChain(operation, kind, extraFile); });
}

// --- background --------------------------------------------------------------------------------

StageFailure SubmitWorkflow::checkAltoolWithAppleID(Operation &operation)
{
    const OperationInputs &inputs = operation.inputs();
    const NotaryCredentials credentials = OperationSteps::credentials(operation);
    operation.logString(
        NotaryServices::usageLine(inputs.service, credentials, inputs.serviceChosenAutomatically));
    // The service decides the wording alone; the check itself is the same call for each client.
    if (inputs.service == NotaryService::Api)
        operation.logBoldString(QStringLiteral("Checking that the Notary API accepts the API key..."));
    else if (inputs.service == NotaryService::Notarytool)
        operation.logBoldString(QStringLiteral("Checking that notarytool accepts the credentials..."));
    else
        operation.logBoldString(QStringLiteral("Checking if Apple ID, key for app-specific password in login "
                                               "keychain, and team provider are in sync..."));
    const std::optional<NotaryError> refusal =
        operation.job().notaryClient().checkCredentials(operation, credentials);
    if (!refusal)
        return std::nullopt;
    // The client's own message serves as both texts of the failure.
    return Failure{FailureTitles::cannotContinue, refusal->message, refusal->message};
}

// Runs the background stages in order, cheapest first: entitlements and credentials are checked
// before a folder is made, so a refusal there leaves nothing on disk to tidy up. Failures returned
// to this method go to dispatchFailure; a cancel simply ends the chain.
void SubmitWorkflow::runChain(
    const std::shared_ptr<Operation> &operation, const QString &kind, const QUrl &extraFile)
{
    Operation &op = *operation;
    JobContext &job = op.job();
    // A fallback made from the file name. wrapItem receives it by reference and replaces it when
    // the item has an identifier of its own.
    QString primaryBundleID = UploadArchive::defaultPrimaryBundleID(job.originalFileName());

    PropertyList entitlements;
    if (const StageFailure failure = Entitlements::assembleEntitlements(
            op.inputs().entitlements.value_or(PropertyList::dictionary()), extraFile, entitlements)) {
        op.dispatchFailure(*failure);
        return;
    }
    if (const StageFailure failure = checkAltoolWithAppleID(op)) {
        op.dispatchFailure(*failure);
        return;
    }
    // The credentials check may take a while, so a cancel is honoured here, before the working
    // folder exists.
    if (op.cancelPressed())
        return;

    // A folder that could not be made, filled or logged to stays "Working", as in Sign Only.
    if (const StageFailure failure = WorkingFolder::createWorkingFolderAndLog(op)) {
        op.dispatchFailure(*failure);
        return;
    }
    // From here on a failure or a cancel leaves the folder named "Failed".
    if (!WorkingFolder::runStagesInFolder(op,
            {[&] { return signItem(op, kind, entitlements, extraFile); },
                [&] { return wrapItem(op, kind, primaryBundleID); }}))
        return;

    // Cancel covers the checks, signing and wrapping; it is switched off as the chain turns to the
    // upload.
    op.postToMain([&job] { job.setCanCancel(false); });
    if (const StageFailure failure = NotaryUpload::uploadForNotarizingWithAppleID(operation, primaryBundleID))
        op.dispatchFailure(*failure);
}

StageFailure SubmitWorkflow::signItem(
    Operation &operation, const QString &kind, const PropertyList &entitlements, const QUrl &extraFile)
{
    const QString identity = operation.inputs().identity;
    // Packages take a route of their own: no entitlements, attributes or enclosed code are dealt
    // with here.
    if (kind == QLatin1String("pkg"))
        return PackageSigning::checkPkgAndSignWithID(operation, identity);

    const bool isBundle = isBundleKind(kind);
    // The stages are listed first and run below, so that failure and cancel are handled in one
    // place. A bundle has four, or three when enclosures are skipped; a disk image has just the
    // final signing.
    std::vector<std::function<StageFailure()>> stages;
    if (isBundle) {
        stages.emplace_back(
            [&] { return Entitlements::saveEntitlementsDictionary(operation, entitlements, extraFile); });
        // clearXattrs locks an application's main script once the attributes are gone.
        stages.emplace_back([&] { return CodeSigning::clearXattrs(operation); });
        if (!operation.inputs().skipEnclosures)
            stages.emplace_back(
                [&] { return CodeSigning::codesignMembersWithID(operation, identity, true); });
    }
    // The item itself is signed after its members, because a bundle's signature covers the code
    // inside it: signing a member later would break the outer seal.
    stages.emplace_back([&] { return CodeSigning::signAndCheckAppWithID(operation, identity, isBundle); });
    for (const auto &stage : stages) {
        if (StageFailure failure = stage())
            return failure;
        // A cancel also returns an empty value, so the caller cannot tell it from success by the
        // result and has to ask cancelPressed.
        if (operation.cancelPressed())
            return std::nullopt;
    }
    return std::nullopt;
}

// Settles what is uploaded and under which identifier. primaryBundleID comes in holding the
// fallback and keeps it if nothing better is found, as it does for a package.
StageFailure SubmitWorkflow::wrapItem(Operation &operation, const QString &kind, QString &primaryBundleID)
{
    JobContext &job = operation.job();
    const QString copy = job.appletURL().toLocalFile();
    if (isBundleKind(kind)) {
        // A bundle that cannot be opened, or has no identifier, is no failure at this point: the
        // fallback stays and the archive is still made.
        if (const Result<Bundle> bundle = Bundle::open(copy)) {
            if (const std::optional<QString> identifier = bundle->identifier();
                identifier && !identifier->isEmpty())
                primaryBundleID = *identifier;
        }
        return UploadArchive::makeArchiveForUploading(operation);
    }
    if (kind == QLatin1String("dmg")) {
        // A disk image has no identifier of its own to read as a bundle does, so UploadArchive is
        // asked for one; an empty answer is ignored.
        if (const std::optional<QString> identifier = UploadArchive::primaryBundleID(operation);
            identifier && !identifier->isEmpty())
            primaryBundleID = *identifier;
    }
    // A package or disk image is uploaded as itself.
    job.setSubmitFilePath(copy);
    return std::nullopt;
}
