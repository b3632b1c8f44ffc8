#include "job/ProvidersWorkflow.h"

#include "job/ApplicationContext.h"
#include "job/JobWindow.h"
#include "job/MainWinController.h"
#include "job/NotaryClient.h"
#include "job/Operation.h"
#include "job/OperationSteps.h"
#include "job/ScriptErrors.h"
#include "job/WindowValues.h"
#include "platform/MainThread.h"

namespace {

// The first altool that can list providers (Xcode 11's).
constexpr uint listingAltoolVersion = 4;
constexpr int okReturnCode = 1;
constexpr int chooseButton = 0;
const QString providerField = QStringLiteral("providerNameField");
const QString appleIDAccountPage = QStringLiteral("https://appleid.apple.com");

// clang-format off
const QString versionTitle = QStringLiteral("Cannot List Provider Names");
const QString versionText = QStringLiteral("This command relies on Xcode 11 or later being available.");
const QString retrievingTitle = QStringLiteral("Problem Retrieving Apple Team Details");
const QString retrievingText = QStringLiteral("Error returned: %1\n\nCheck that both the app-specific pasword and Apple ID are correct.");
const QString unreadableTitle = QStringLiteral("Problem With Apple Team Details");
const QString unreadableText = QStringLiteral("Error returned: %1");
const QString noProvidersText = QStringLiteral("No providers were found in the data returned.");
const QString oneTeamTitle = QStringLiteral("Provider Short Name Not Needed");
const QString oneTeamText = QStringLiteral("You belong to only one Apple development team, so you do not need to enter a provider short name.");

const QString appPassHelpTitle = QStringLiteral("App-Specific Password");
const QString appPassHelpText = QStringLiteral("Notarizing uses a tool that requires password authorization. This means you need to do two things:\n\n"
    "\u2022 Set up an app-specific password. You do this by signing into you Apple ID account page <%1>, and clicking Generate Password below App-Specific Passwords.\n\n"
    "\u2022 Add the app-specific password to your login keychain. Open Keychain Access.app, select the login keychain on the left, choose File -> New Password Item\u2026, and enter the name of your app-specific password as the Keychain Item Name, enter your Apple ID for the Account Name, and enter the actual app-specific password in the Password field.\n\n"
    "You should enter the name of the app-specific password in the selected field.");
const QString teamHelpTitle = QStringLiteral("Provider Short Name");
const QString teamHelpOldText = QStringLiteral("You do not need to enter anything into this field unless your Developer ID is used for more than development one team.\n\n"
    "The Choose button, which lets you choose from the teams you are a member of, is only available if you have Xcode version 11 or later installed.");
const QString teamHelpText = QStringLiteral("You do not need to enter anything into this field unless your Developer ID is used for more than one development team.\n\n"
    "Click the Choose button to choose from your provider short names.");
// clang-format on
const QStringList teamHelpButtons{QStringLiteral("Choose"), QStringLiteral("Cancel")};

bool canListProviders(const MainWinController &job)
{
    return job.appDelegate().altoolVersionNumber() >= listingAltoolVersion;
}

void focus(MainWinController &job, const QString &field)
{
    if (job.window())
        job.window()->focusField(field);
}

} // namespace

void MainWinController::doListProviderShortnames()
{
    ProvidersWorkflow::doListProviderShortnames(*this);
}

void MainWinController::doAppPassHelp()
{
    ProvidersWorkflow::doAppPassHelp(*this);
}

void MainWinController::doTeamProviderHelp()
{
    ProvidersWorkflow::doTeamProviderHelp(*this);
}

void ProvidersWorkflow::doListProviderShortnames(MainWinController &job)
{
    if (canListProviders(job)) {
        listProviderShortnames(job);
        return;
    }
    job.showSheet(versionTitle, versionText, {}, {});
}

void ProvidersWorkflow::listProviderShortnames(MainWinController &job)
{
    job.setSuppressDialogs(false);
    const std::shared_ptr<Operation> operation =
        OperationSteps::beginLookup(job, OperationKind::Providers, ScriptErrors::interfaceBlockedText());
    if (!operation)
        return;
    JobWindow *window = job.window();
    if (!window) {
        job.finishOperation(*operation, std::nullopt);
        return;
    }

    const Shown shown = std::make_shared<QList<NotaryReplies::Provider>>();
    window->beginProviderSheet([&job, operation, shown](int returnCode, int selectedEntry) {
        endProviderSheet(job, operation, shown, returnCode, selectedEntry);
    });
    operation->runInBackground([operation, shown] {
        const TavoTaskResponse response =
            operation->job().notaryClient().providers(*operation, OperationSteps::credentials(*operation));
        operation->postToMain([operation, response, shown] {
            // An answer that comes after the sheet was closed is nobody's any more.
            if (!operation->hasEnded())
                present(operation->job(), response, shown);
        });
    });
}

ProvidersWorkflow::SheetContent ProvidersWorkflow::sheetContentFor(const TavoTaskResponse &response)
{
    if (response.status != 0) {
        const QString error = response.errorString().value_or(QString());
        return {retrievingTitle, retrievingText.arg(NotaryReplies::withoutDiagnosticPrefix(error)), {}};
    }
    const NotaryReplies::ProvidersReply reply = NotaryReplies::providers(response.outputData);
    if (const auto *unreadable = std::get_if<NotaryReplies::UnreadableProviders>(&reply))
        return {unreadableTitle, unreadableText.arg(unreadable->description), {}};
    if (std::holds_alternative<NotaryReplies::NoProviders>(reply))
        return {unreadableTitle, noProvidersText, {}};
    const auto &providers = std::get<QList<NotaryReplies::Provider>>(reply);
    if (providers.size() == 1)
        return {oneTeamTitle, oneTeamText, {}, true};
    return {{}, {}, providers};
}

void ProvidersWorkflow::present(MainWinController &job, const TavoTaskResponse &response, const Shown &shown)
{
    JobWindow *window = job.window();
    if (!window)
        return;
    const SheetContent content = sheetContentFor(response);
    if (!content.title.isEmpty()) {
        if (content.emptiesProviderField)
            job.values().setText(TextRole::providerNameField, QString());
        window->showProviderMessage(content.title, content.text);
        return;
    }
    *shown = content.providers;
    QStringList entries;
    for (const NotaryReplies::Provider &provider : content.providers)
        entries.append(provider.title());
    window->showProviderChooser(entries);
}

void ProvidersWorkflow::endProviderSheet(MainWinController &job, const std::shared_ptr<Operation> &operation,
    const Shown &shown, int returnCode, int selectedEntry)
{
    if (!operation->isCurrent() || operation->hasEnded())
        return;
    if (returnCode == okReturnCode && selectedEntry >= 0 && selectedEntry < shown->size())
        job.values().setText(TextRole::providerNameField, shown->at(selectedEntry).shortName);
    // A listing still under way is of no use any more.
    if (operation->hasBackgroundWork())
        operation->cancel();
    job.finishOperation(*operation, std::nullopt);
    focus(job, providerField);
}

void ProvidersWorkflow::doAppPassHelp(MainWinController &job)
{
    if (job.window())
        job.window()->endEditing();
    job.showSheet(appPassHelpTitle, appPassHelpText.arg(appleIDAccountPage), {},
        [&job](int) { focus(job, QStringLiteral("appPassField")); });
}

void ProvidersWorkflow::doTeamProviderHelp(MainWinController &job)
{
    if (job.window())
        job.window()->endEditing();
    if (!canListProviders(job)) {
        job.showSheet(teamHelpTitle, teamHelpOldText, {}, [&job](int) { focus(job, providerField); });
        return;
    }
    job.showSheet(teamHelpTitle, teamHelpText, teamHelpButtons, [&job](int chosen) {
        focus(job, providerField);
        if (chosen == chooseButton)
            MainThread::postToMainThread(&job, [&job] { listProviderShortnames(job); });
    });
}
