#include "job/StapleOnlyWorkflow.h"

#include "job/ApplicationContext.h"
#include "job/ItemDisplay.h"
#include "job/JobContext.h"
#include "job/JobWindow.h"
#include "job/Operation.h"
#include "job/OperationSteps.h"
#include "job/RequestFileFilter.h"
#include "job/ScriptErrors.h"
#include "job/Stapling.h"
#include "job/WindowValues.h"
#include "job/WorkingFolder.h"
#include "tasks/SpctlCommands.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString logFileName = QStringLiteral("Submission Log.txt");
const QString bannerRule(88, QLatin1Char('*'));
const QString panelMessage =
    QStringLiteral("Choose an app, disk image, .pkg, .plugin or .fmplugin to try to staple");
const QStringList stapleableTypes{QStringLiteral("app"), QStringLiteral("dmg"), QStringLiteral("pkg"),
    QStringLiteral("fmplugin"), QStringLiteral("plugin")};
const QString questionTitle = QStringLiteral("Incorrect Application?");
// clang-format off
const QString questionText = QStringLiteral("Are you sure that is the version of the app copied and submitted for notarizing, and not the original un-signed version? It should normally be found inside a folder called '%1 - Submitted'.\n\nPress Continue if you think you have the correct version.");
// clang-format on
const QStringList questionButtons{QStringLiteral("Cancel"), QStringLiteral("Continue")};
constexpr int continueButton = 1;

QString fileNameOf(const QString &path)
{
    // The URL of a folder may end in a slash, for which fileName() would be empty; cleanPath()
    // first turns /a/My.app/ into /a/My.app, giving My.app.
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

} // namespace

void StapleOnlyWorkflow::doStapleOnly(JobContext &job)
{
    job.setSuppressDialogs(false);
    stapleOnly(job, std::nullopt);
}

void StapleOnlyWorkflow::doStapleAgain(JobContext &job)
{
    const QString path = job.appletURL().toLocalFile();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        job.setSuppressDialogs(false);
        stapleOnly(job, job.appletURL());
        return;
    }
    OperationSteps::showRepeatedItemGone(job, path);
}

void StapleOnlyWorkflow::scriptedStapleOnly(JobContext &job, const QUrl &item)
{
    stapleOnly(job, item);
}

void StapleOnlyWorkflow::stapleOnly(JobContext &job, const std::optional<QUrl> &item)
{
    const QString status = item ? JobContext::staplingStatus : JobContext::interactingStatus;
    const std::shared_ptr<Operation> operation = OperationSteps::begin(
        job, OperationKind::StapleOnly, status, ScriptErrors::interfaceBlockedStapleOnlyText());
    if (!operation)
        return;
    if (!item) {
        chooseItem(job, operation);
        return;
    }
    takeItem(job, *item);
    continueStapleOnly(job, operation);
}

// --- choosing the item -------------------------------------------------------------------------

bool StapleOnlyWorkflow::needsIncorrectApplicationQuestion(const QString &itemPath)
{
    const QString name = fileNameOf(itemPath);
    // The suffix is lowered first, so My.APP counts as an application, while My.dmg is never asked
    // about, wherever it lies.
    return QFileInfo(name).suffix().toLower() == QLatin1String("app")
        && !Stapling::isFinishedSubmission(QDir::cleanPath(itemPath), name);
}

void StapleOnlyWorkflow::takeItem(JobContext &job, const QUrl &item)
{
    // A link is taken as the item it leads to: the ticket goes into that item, and where that item
    // lies (in its "Submitted" folder or not) decides the folders renamed and the log's place, so
    // nothing is stapled through a link while the link's own folder is renamed.
    const QFileInfo chosen(QDir::cleanPath(item.toLocalFile()));
    const QString path = chosen.isSymLink() && !chosen.canonicalFilePath().isEmpty()
        ? chosen.canonicalFilePath()
        : chosen.filePath();
    job.setAppletURL(QUrl::fromLocalFile(path));
    job.setOriginalFileName(fileNameOf(path));
    job.setLastAction(JobContext::stapleOnlyAction);
}

void StapleOnlyWorkflow::chooseItem(JobContext &job, const std::shared_ptr<Operation> &operation)
{
    JobWindow::OpenPanelOptions options;
    options.message = panelMessage;
    options.allowedFileTypes = stapleableTypes;
    options.shouldEnableURL = panelShouldEnableURL;
    OperationSteps::chooseItem(job, operation, options, [operation](JobContext &chooser, const QUrl &item) {
        takeItem(chooser, item);
        if (needsIncorrectApplicationQuestion(chooser.appletURL().toLocalFile())) {
            askAboutApplication(chooser, operation);
            return;
        }
        chooser.changeStatus(JobContext::staplingStatus);
        continueStapleOnly(chooser, operation);
    });
}

void StapleOnlyWorkflow::askAboutApplication(JobContext &job, const std::shared_ptr<Operation> &operation)
{
    if (job.window())
        job.window()->beep();
    const QString name = WorkingFolder::baseName(job.originalFileName());
    job.showSheet(questionTitle, questionText.arg(name), questionButtons, [&job, operation](int chosen) {
        if (!operation->isCurrent() || operation->hasEnded())
            return;
        if (chosen != continueButton) {
            job.finishOperation(*operation, std::nullopt);
            return;
        }
        job.changeStatus(JobContext::staplingStatus);
        continueStapleOnly(job, operation);
    });
}

// --- the check and the staple ------------------------------------------------------------------

QString StapleOnlyWorkflow::logFileBanner(const QString &itemPath)
{
    // Both values go in through one arg() call, so a path that itself contains %1 or %2 is left as
    // it is. The rule fills both %1 places, the first one behind a backslash.
    return QStringLiteral("\\%1\nBeginning staple only of file at '%2'\n%1\n").arg(bannerRule, itemPath);
}

StageFailure StapleOnlyWorkflow::signatureCheckFailure(const TavoTaskResponse &response)
{
    switch (SpctlCommands::stapleCheckResult(response)) {
    case SpctlCommands::StapleCheck::Accepted:
        return std::nullopt;
    case SpctlCommands::StapleCheck::Failed:
        return FailureTitles::seeTheLog(FailureTitles::errorVerifyingSigning,
            QStringLiteral("Error %1 in spctl codesign verification: %2")
                .arg(response.status)
                .arg(response.errorString().value_or(QString())));
    // A zero status is not enough for acceptance: without any text to read the check counts as
    // failed.
    case SpctlCommands::StapleCheck::NoText:
        return FailureTitles::seeTheLog(FailureTitles::errorVerifyingSigning,
            QStringLiteral("Error in spctl: returned 0 but no output received."));
    case SpctlCommands::StapleCheck::NotAccepted:
        break;
    }
    return FailureTitles::seeTheLog(FailureTitles::errorVerifyingCodeSigning,
        QStringLiteral("Code signing could not be verified: %1")
            .arg(response.outputOrErrorString().value_or(QString())));
}

void StapleOnlyWorkflow::openLogFileBeside(Operation &operation, const QString &itemPath)
{
    JobContext &job = operation.job();
    job.closeLogFile();
    if (!operation.inputs().loggingToFile)
        return;
    // A log that cannot be opened costs only the log: the run goes on without it.
    if (job.openLogFile(QFileInfo(itemPath).absolutePath() + QLatin1Char('/') + logFileName))
        operation.logToFile(logFileBanner(itemPath));
}

void StapleOnlyWorkflow::continueStapleOnly(JobContext &job, const std::shared_ptr<Operation> &operation)
{
    const QString path = job.appletURL().toLocalFile();
    job.values().setText(TextRole::appletNameField, abbreviatedPath(path));
    if (job.window())
        job.window()->setTitle(
            job.appDelegate().documents().uniqueWindowNameFrom(job.originalFileName(), &job));
    job.setProgressRunning(true);
    OperationSteps::clearLogUnlessKept(job);

    operation->runInBackground([operation, path] {
        openLogFileBeside(*operation, path);
        operation->logBoldString(QStringLiteral("Checking code signature..."));
        const TavoTaskResponse check =
            operation->runTool(SpctlCommands::toolPath, SpctlCommands::stapleCheck(path));
        if (const StageFailure failure = signatureCheckFailure(check)) {
            operation->dispatchFailure(*failure);
            return;
        }
        if (operation->cancelPressed())
            return;
        Stapling::runStaplerAndFinish(operation);
    });
}
