/*
 * Tries a set of credentials by asking the notary service for page 0 of the submission history.
 * run checks on the main thread that the inputs are complete, starts an operation on a job of its
 * own and hands askService to the background. askService makes the blocking request, then goes
 * back to the main thread to finish the operation, report the outcome and release the job.
 */
#include "job/NotaryCredentialsTest.h"

#include "job/ApplicationContext.h"
#include "job/MainWinController.h"
#include "job/OperationSteps.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"

#include <QPointer>

namespace NotaryCredentialsTest {

namespace {

// Any error of the request becomes a refusal under the credentialsRefused title, a network fault
// included, so the client's message is what tells the causes apart.
void askService(
    const std::shared_ptr<Operation> &operation, const QPointer<QObject> &receiver, const Done &done)
{
    const NotaryResult<HistoryPage> page = operation->job().notaryClient().history(
        *operation, 0, OperationSteps::credentials(*operation), HistoryFormat::Plain);
    std::optional<Refusal> refusal;
    if (!page)
        refusal = Refusal{FailureTitles::credentialsRefused, page.error().message};
    operation->postToMain([operation, receiver, done, refusal] {
        JobContext &job = operation->job();
        job.finishOperation(*operation, std::nullopt);
        // A receiver destroyed while the request ran reads as null here, and done is skipped; the
        // job is finished and released either way.
        if (receiver)
            done(refusal);
        job.releaseWhenIdle();
    });
}

} // namespace

OperationInputs inputsFromSettings(const ApplicationContext &context)
{
    const Defaults &defaults = context.defaults();
    OperationInputs inputs;
    inputs.appleID = defaults.stringValue(SettingsKeys::appleIDValue);
    inputs.keychainItem = defaults.stringValue(SettingsKeys::appPassValue).trimmed();
    inputs.providerName = defaults.stringValue(SettingsKeys::providerNameValue);
    const NotaryService choice = NotaryServices::configured(defaults);
    inputs.service = NotaryServices::resolved(choice, NotaryServices::toolsOn(context));
    // Compared with the setting as configured, because the resolved service no longer tells that
    // Automatic was chosen.
    inputs.serviceChosenAutomatically = choice == NotaryService::Automatic;
    inputs.apiKey = NotaryServices::apiKeyCredentials(defaults);
    inputs.notarytoolProfile = defaults.stringValue(SettingsKeys::notarytoolProfile).trimmed();
    return inputs;
}

void run(ApplicationContext &context, OperationInputs inputs, QObject *receiver, const Done &done)
{
    MainThread::assertMainThread("NotaryCredentialsTest::run");
    // Incomplete inputs are refused before a job exists. done is then called from within run
    // itself, so a caller must be ready for the answer before run returns.
    if (const std::optional<OperationSteps::MissingCredentials> missing =
            OperationSteps::missingCredentials(inputs)) {
        done(Refusal{missing->title, missing->text});
        return;
    }
    // A fresh job is never busy, so the run always begins.
    auto *job = new MainWinController(context);
    job->windowDidLoad(); // the tool and runner a window's job has
    const std::shared_ptr<Operation> operation = job->beginOperation(
        OperationKind::CredentialsTest, MainWinController::fetchingStatus, std::move(inputs));
    Q_ASSERT(operation);
    operation->runInBackground(
        [operation, receiver = QPointer<QObject>(receiver), done] { askService(operation, receiver, done); });
}

} // namespace NotaryCredentialsTest
