/*
 * Signs a copy of an item and files the user's original beside it. The three ways in, from the
 * window, again or by script, meet in signOnlyURL, which begins an operation and checks the
 * identity; an item not given up front comes from the open panel. signOnlyAsyncWithID then reads
 * the window's choices, claims the item and sends runStages to the background. If the stages
 * succeed, finish files the original, renames the folder and posts the closing display work to the
 * main thread.
 */
#include "job/SignOnlyWorkflow.h"

#include "job/ApplicationContext.h"
#include "job/CodeSigning.h"
#include "job/Entitlements.h"
#include "job/ItemDisplay.h"
#include "job/JobContext.h"
#include "job/JobWindow.h"
#include "job/Operation.h"
#include "job/OperationSteps.h"
#include "job/ScriptErrors.h"
#include "job/WindowValues.h"
#include "job/WorkingFolder.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <functional>
#include <vector>

namespace {

const QString noIdentitiesItem = QStringLiteral("No Developer ID identities found");
const QString noIdentitiesText = QStringLiteral("No Developer ID codesigning identities have been found.");
const QString panelMessage =
    QStringLiteral("Choose an app or a directory to copy and sign with the hardened runtime");
const QString signedSuffix = QStringLiteral("Signed");
const QString unmodifiedOriginalFormat = QStringLiteral("%1 - Unmodified Original");

// Cleaning the path matters for a folder given with a trailing slash: QFileInfo finds an empty
// file name in \"/w/Tools/\" but \"Tools\" in the cleaned \"/w/Tools\".
void setItem(JobContext &job, const QUrl &item)
{
    const QString path = QDir::cleanPath(item.toLocalFile());
    job.setOriginalAppletURL(QUrl::fromLocalFile(path));
    job.setOriginalFileName(QFileInfo(path).fileName());
    job.setLastAction(JobContext::signOnlyAction);
}

// Moves the user's item into the signed folder; any failure leaves it where it was, and says so.
void keepOriginalBeside(Operation &operation)
{
    JobContext &job = operation.job();
    const QString copy = job.appletURL().toLocalFile();
    const QString folder = QFileInfo(copy).path();
    const QString name = QFileInfo(copy).fileName();
    // The working folder lies next to the user's item, so /w/Demo - Working/Demo.app leads back to
    // /w/Demo.app. The job keeps this path because doSignAgain starts from it.
    const QString original = QFileInfo(folder).path() + QLatin1Char('/') + name;
    job.setOriginalAppletURL(QUrl::fromLocalFile(original));
    if (!FileTree::exists(original))
        return;
    const QString keeper =
        folder + QLatin1Char('/') + unmodifiedOriginalFormat.arg(WorkingFolder::baseName(name));
    FileTree::Outcome error = FileTree::makeFolders(keeper);
    if (!error) {
        error = FileTree::moveItem(original, keeper + QLatin1Char('/') + name);
        // A failed move takes the new folder away again, so the signed folder does not show a
        // place for the original with nothing in it.
        if (error)
            QDir(keeper).removeRecursively();
    }
    if (error)
        operation.logError(
            QStringLiteral("Failed to move the original '%1' into '%2': %3. It stays where it was.")
                .arg(original, QFileInfo(keeper).fileName(), *error));
}

} // namespace

void SignOnlyWorkflow::doSignOnly(JobContext &job)
{
    job.setSuppressDialogs(false);
    signOnlyURL(job, std::nullopt);
}

void SignOnlyWorkflow::scriptedSignOnly(JobContext &job, const QUrl &item)
{
    signOnlyURL(job, item);
}

QString SignOnlyWorkflow::previousRunOriginal(const QString &originalItem)
{
    const QFileInfo item(originalItem);
    const QString base = WorkingFolder::baseName(item.fileName());
    // For /w/Demo.app, with a base name of Demo, this is /w/Demo - Signed/Demo - Unmodified
    // Original/Demo.app. It has to match the names that keepOriginalBeside and finish give. The
    // two-argument arg() fills all places in one pass, so a \"%2\" in the item's name is not
    // expanded.
    return item.path() + QLatin1Char('/')
        + QStringLiteral("%1 - Signed/%1 - Unmodified Original/%2").arg(base, item.fileName());
}

void SignOnlyWorkflow::doSignAgain(JobContext &job)
{
    const QUrl original = job.originalAppletURL();
    const QString path = original.toLocalFile();
    const QString previous = previousRunOriginal(path);
    // A successful run has moved the item into the signed folder, so it is copied back from there.
    // The copy is tried only when the old path is empty, which spares an item put there since.
    // copyTree returns an error or nothing, hence the negation.
    if (FileTree::exists(path) || (FileTree::exists(previous) && !FileTree::copyTree(previous, path))) {
        job.setSuppressDialogs(false);
        signOnlyURL(job, original);
        return;
    }
    OperationSteps::showRepeatedItemGone(job, path);
}

void SignOnlyWorkflow::signOnlyURL(JobContext &job, const std::optional<QUrl> &item)
{
    if (item)
        setItem(job, *item);
    std::shared_ptr<Operation> operation = OperationSteps::begin(
        job, OperationKind::SignOnly, JobContext::submittingStatus, ScriptErrors::interfaceBlockedText());
    if (!operation)
        return;
    job.setInfoFailureCount(0);

    // The text of noIdentitiesItem counts as no identity too, since passing it on would have
    // codesign look for a certificate of that name.
    if (operation->inputs().identity.isEmpty() || operation->inputs().identity == noIdentitiesItem) {
        job.finalAlertOrMessage(FailureTitles::noIdentitiesFound, noIdentitiesText, noIdentitiesText);
        if (JobWindow *window = job.window())
            window->beep();
        return;
    }
    if (item) {
        prepareWindow(job);
        signOnlyAsyncWithID(job, operation);
        return;
    }
    chooseItem(job, operation);
}

void SignOnlyWorkflow::chooseItem(JobContext &job, const std::shared_ptr<Operation> &operation)
{
    JobWindow::OpenPanelOptions options;
    options.message = panelMessage;
    options.canChooseFiles = true;
    options.canChooseDirectories = true;
    options.allowedFileTypes = {QStringLiteral("app")};
    // The closure's shared pointer keeps the operation alive while the panel is open. setItem has
    // to come before the two calls that follow it, as both read the item back from the job.
    OperationSteps::chooseItem(job, operation, options, [operation](JobContext &chooser, const QUrl &item) {
        chooser.changeStatus(JobContext::submittingStatus);
        setItem(chooser, item);
        prepareWindow(chooser);
        signOnlyAsyncWithID(chooser, operation);
    });
}

void SignOnlyWorkflow::prepareWindow(JobContext &job)
{
    const QString name = job.originalFileName();
    job.values().setText(TextRole::appletNameField, abbreviatedPath(job.originalAppletURL().toLocalFile()));
    if (JobWindow *window = job.window())
        window->setTitle(job.appDelegate().documents().uniqueWindowNameFrom(name, &job));
    job.setProgressRunning(true);
    if (!job.values().box(Box::dontClearCheckbox))
        job.clearLog();
}

void SignOnlyWorkflow::signOnlyAsyncWithID(JobContext &job, const std::shared_ptr<Operation> &operation)
{
    job.setCanCancel(true);
    OperationInputs &inputs = operation->inputs();
    // The panel may have been open a while: the box and the item are read now.
    inputs.skipEnclosures = job.values().box(Box::dontSignEnclosuresCheckbox);
    const QString item = job.originalAppletURL().toLocalFile();
    const bool isApplication = QFileInfo(item).suffix().toLower() == QLatin1String("app");

    if (const StageFailure refusal = WorkingFolder::refusalOfItem(item)) {
        job.finalAlertOrMessage(*refusal);
        return;
    }
    // The background closure shares this claim and so holds it while the stages run. Without a
    // claim the run stops before a working folder is made.
    std::shared_ptr<WorkingFolder::Claim> claim = WorkingFolder::claim(item, job.uniqueID());
    if (!claim) {
        job.finalAlertOrMessage(WorkingFolder::failureForClaimedItem(item));
        return;
    }
    inputs.entitlements = Entitlements::boxEntitlements(job);
    const QUrl extraFile = job.extraEntitlementsURL();
    // The closure does not own the operation, which therefore has to exist until runStages
    // returns. The extra file's URL is copied in, so a later change in the job does not reach this
    // run.
    Operation *op = operation.get();
    operation->runInBackground(
        [op, claim, isApplication, extraFile] { runStages(*op, isApplication, extraFile); });
}

void SignOnlyWorkflow::runStages(Operation &operation, bool isApplication, const QUrl &extraFile)
{
    PropertyList entitlements;
    // Assembled before the working folder is made, so entitlements that cannot be used end the run
    // without leaving a folder behind.
    if (const StageFailure failure = Entitlements::assembleEntitlements(
            operation.inputs().entitlements.value_or(PropertyList::dictionary()), extraFile, entitlements)) {
        operation.dispatchFailure(*failure);
        return;
    }
    if (const StageFailure failure = WorkingFolder::createWorkingFolderAndLog(operation)) {
        operation.dispatchFailure(*failure);
        return;
    }
    const QString identity = operation.inputs().identity;
    const bool skipEnclosures = operation.inputs().skipEnclosures;
    // The stages capture locals by reference, so they have to run before this function returns. An
    // application gets four, or three when enclosures are skipped; a folder gets three. Attributes
    // are cleared first because codesign refuses files with resource forks or Finder information,
    // and inner code is signed before the application because the outer signature seals it.
    std::vector<std::function<StageFailure()>> stages;
    stages.emplace_back(
        [&] { return Entitlements::saveEntitlementsDictionary(operation, entitlements, extraFile); });
    stages.emplace_back([&] { return CodeSigning::clearXattrs(operation); });
    if (isApplication) {
        // clearXattrs has locked the main script already.
        if (!skipEnclosures)
            stages.emplace_back(
                [&] { return CodeSigning::codesignMembersWithID(operation, identity, true); });
        stages.emplace_back([&] { return CodeSigning::signAndCheckAppWithID(operation, identity, true); });
    } else {
        // A folder is never signed itself; every piece inside it is, whatever the box says.
        stages.emplace_back([&] { return CodeSigning::codesignMembersWithID(operation, identity, false); });
    }

    if (WorkingFolder::runStagesInFolder(operation, stages))
        finish(operation);
}

void SignOnlyWorkflow::finish(Operation &operation)
{
    JobContext &job = operation.job();
    // The original is filed while the folder still has its working path, and the copy's path is
    // read only after the rename, so that the display and the result use what the job holds then.
    keepOriginalBeside(operation);
    WorkingFolder::renameWorkingFolderWith(operation, signedSuffix);
    operation.logBoldString(QStringLiteral("Code-signing succeeded."));
    const QString signedCopy = job.appletURL().toLocalFile();
    operation.postToMain([&operation, signedCopy] {
        JobContext &job = operation.job();
        const bool showsAlert = !job.suppressDialogs();
        // The item has moved into the signed folder: the display follows it.
        job.values().setText(TextRole::appletNameField, abbreviatedPath(signedCopy));
        job.finishOperation(operation, QVariant::fromValue(QUrl::fromLocalFile(signedCopy)));
        if (showsAlert)
            showSuccess(job, signedCopy);
    });
}

void SignOnlyWorkflow::showSuccess(JobContext &job, const QString &signedCopy)
{
    QPointer<JobContext> guard(&job);
    job.showSheet(QStringLiteral("Signing Successful"),
        QStringLiteral("Signing of '%1' has been completed.").arg(QFileInfo(signedCopy).fileName()),
        {QStringLiteral("OK"), QStringLiteral("Show")}, [guard, signedCopy](int chosen) {
            // Button 1 is Show, counting from 0. The job or its window may be gone by the time a
            // button is pressed; the QPointer turns null when the job is destroyed.
            if (chosen == 1 && guard && guard->window())
                guard->window()->revealFile(signedCopy);
        });
}
