/*
 * Lets the user pick a provider short name from the teams of the account, and shows help for two
 * credential fields. A listing begins a run, opens the sheet at once and fetches the teams in the
 * background; the answer is posted to the main thread, where it becomes a message or a chooser.
 * Once the sheet is open, its closing ends the run, not the arrival of the answer. A shared list
 * links the row selected in the sheet to its short name.
 */
#include "job/ProvidersWorkflow.h"

#include "job/ApplicationContext.h"
#include "job/JobContext.h"
#include "job/JobWindow.h"
#include "job/NotaryClient.h"
#include "job/NotaryServices.h"
#include "job/Operation.h"
#include "job/OperationSteps.h"
#include "job/ScriptErrors.h"
#include "job/WindowValues.h"
#include "platform/MainThread.h"

namespace {

constexpr int okReturnCode = 1;
constexpr int chooseButton = 0;
const QString providerField = QStringLiteral("providerNameField");
const QString appleIDAccountPage = QStringLiteral("https://appleid.apple.com");

// clang-format off
const QString retrievingTitle = QStringLiteral("Problem Retrieving Apple Team Details");
const QString unreadableTitle = QStringLiteral("Problem With Apple Team Details");
const QString oneTeamTitle = QStringLiteral("Provider Short Name Not Needed");
const QString oneTeamText = QStringLiteral("You belong to only one Apple development team, so you do not need to enter a provider short name.");

const QString appPassHelpTitle = QStringLiteral("App-Specific Password");
const QString appPassHelpText = QStringLiteral("Notarizing uses a tool that requires password authorization. This means you need to do two things:\n\n"
    "\u2022 Set up an app-specific password. You do this by signing into you Apple ID account page <%1>, and clicking Generate Password below App-Specific Passwords.\n\n"
    "\u2022 Add the app-specific password to your login keychain. Open Keychain Access.app, select the login keychain on the left, choose File -> New Password Item\u2026, and enter the name of your app-specific password as the Keychain Item Name, enter your Apple ID for the Account Name, and enter the actual app-specific password in the Password field.\n\n"
    "You should enter the name of the app-specific password in the selected field.");
const QString teamHelpTitle = QStringLiteral("Provider Short Name");
const QString teamHelpText = QStringLiteral("You do not need to enter anything into this field unless your Developer ID is used for more than one development team.\n\n"
    "Click the Choose button to choose from your provider short names.");
// clang-format on
const QStringList teamHelpButtons{QStringLiteral("Choose"), QStringLiteral("Cancel")};

// The service chosen for the job is asked first and the client second, so the service's
// explanation wins when both have one. No value means that providers can be listed.
std::optional<ProvidersUnavailable> providersUnavailable(const JobContext &job)
{
    if (std::optional<ProvidersUnavailable> unavailable =
            NotaryServices::providersUnavailable(job.resolvedService()))
        return unavailable;
    return job.notaryClient().providersUnavailable();
}

void focus(JobContext &job, const QString &field)
{
    if (job.window())
        job.window()->focusField(field);
}

} // namespace

void ProvidersWorkflow::doListProviderShortnames(JobContext &job)
{
    if (const std::optional<ProvidersUnavailable> unavailable = providersUnavailable(job)) {
        job.showSheet(unavailable->title, unavailable->text, {}, {});
        return;
    }
    listProviderShortnames(job);
}

// Does not check whether providers can be listed; both callers do that first, so the user gets an
// explanation instead of a run.
void ProvidersWorkflow::listProviderShortnames(JobContext &job)
{
    job.setSuppressDialogs(false);
    const std::shared_ptr<Operation> operation =
        OperationSteps::beginLookup(job, OperationKind::Providers, ScriptErrors::interfaceBlockedText());
    if (!operation)
        return;
    JobWindow *window = job.window();
    // The run has already begun here, so it must be finished even though there is nothing to show.
    if (!window) {
        job.finishOperation(*operation, std::nullopt);
        return;
    }

    // Empty until present() fills it. Pressing OK before the answer arrives therefore finds no
    // valid row and leaves the field as it was.
    const Shown shown = std::make_shared<QList<Provider>>();
    window->beginProviderSheet([&job, operation, shown](int returnCode, int selectedEntry) {
        endProviderSheet(job, operation, shown, returnCode, selectedEntry);
    });
    // The lambdas hold the run by shared pointer, which keeps it alive until the background work
    // and its post are done.
    operation->runInBackground([operation, shown] {
        NotaryResult<QList<Provider>> answer =
            operation->job().notaryClient().providers(*operation, OperationSteps::credentials(*operation));
        // An answer that comes after the sheet was closed is nobody's any more (the post is
        // dropped once the run has ended).
        operation->postToMain(
            [operation, answer = std::move(answer), shown] { present(operation->job(), answer, shown); });
    });
}

ProvidersWorkflow::SheetContent ProvidersWorkflow::sheetContentFor(
    const NotaryResult<QList<Provider>> &answer)
{
    if (!answer) {
        const NotaryError &error = answer.error();
        return {error.kind == NotaryError::Kind::UnreadableReply ? unreadableTitle : retrievingTitle,
            error.message, {}};
    }
    // Exactly one team yields a message. An empty list goes on to the chooser with no entries.
    if (answer->size() == 1)
        return {oneTeamTitle, oneTeamText, {}, true};
    return {{}, {}, *answer};
}

void ProvidersWorkflow::present(
    JobContext &job, const NotaryResult<QList<Provider>> &answer, const Shown &shown)
{
    JobWindow *window = job.window();
    if (!window)
        return;
    const SheetContent content = sheetContentFor(answer);
    // An empty title selects the chooser, so each message must have one.
    if (!content.title.isEmpty()) {
        if (content.emptiesProviderField)
            job.values().setText(TextRole::providerNameField, QString());
        window->showProviderMessage(content.title, content.text);
        return;
    }
    *shown = content.providers;
    // Same order as the shared list, so the row number the sheet returns can index it.
    QStringList entries;
    for (const Provider &provider : content.providers)
        entries.append(provider.title());
    window->showProviderChooser(entries);
}

void ProvidersWorkflow::endProviderSheet(JobContext &job, const std::shared_ptr<Operation> &operation,
    const Shown &shown, int returnCode, int selectedEntry)
{
    // The run may have ended, or another may have taken its place, while the sheet was open;
    // neither may be finished from here.
    if (!operation->isCurrent() || operation->hasEnded())
        return;
    // With three teams, rows 0 to 2 are accepted; a negative row or 3 changes nothing.
    if (returnCode == okReturnCode && selectedEntry >= 0 && selectedEntry < shown->size())
        job.values().setText(TextRole::providerNameField, shown->at(selectedEntry).shortName);
    // A listing still under way is of no use any more.
    if (operation->hasBackgroundWork())
        operation->cancel();
    job.finishOperation(*operation, std::nullopt);
    focus(job, providerField);
}

void ProvidersWorkflow::doAppPassHelp(JobContext &job)
{
    if (job.window())
        job.window()->endEditing();
    job.showSheet(appPassHelpTitle, appPassHelpText.arg(appleIDAccountPage), {},
        [&job](int) { focus(job, QStringLiteral("appPassField")); });
}

void ProvidersWorkflow::doTeamProviderHelp(JobContext &job)
{
    if (job.window())
        job.window()->endEditing();
    // The Choose button is offered only when listing is possible; otherwise the sheet explains why
    // it is not.
    if (const std::optional<ProvidersUnavailable> unavailable = providersUnavailable(job)) {
        job.showSheet(teamHelpTitle, unavailable->helpText, {}, [&job](int) { focus(job, providerField); });
        return;
    }
    // The callback gets the button's index, 0 for Choose and 1 for Cancel. Either way the focus
    // returns to the field.
    job.showSheet(teamHelpTitle, teamHelpText, teamHelpButtons, [&job](int chosen) {
        focus(job, providerField);
        // Posted rather than called, so this sheet's callback returns before the listing opens a
        // sheet of its own.
        if (chosen == chooseButton)
            MainThread::postToMainThread(&job, [&job] { listProviderShortnames(job); });
    });
}
