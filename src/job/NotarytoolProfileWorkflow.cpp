/*
 * Saves an Apple ID, team and app-specific password as a notarytool keychain profile and makes
 * that profile the one the settings name. The request is checked on the main thread, the tool runs
 * in the background, and the outcome is posted back to the main thread, where the job ends with an
 * alert or with the profile's name. The setting changes only after notarytool has accepted the
 * credentials.
 */
#include "job/NotarytoolProfileWorkflow.h"

#include "job/ApplicationContext.h"
#include "job/JobContext.h"
#include "job/NotarytoolNotaryClient.h"
#include "job/OperationSteps.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "tasks/ChildProcess.h"

#include <QRegularExpression>

namespace NotarytoolProfileWorkflow {

namespace {

const QString blockedText = QStringLiteral("saving a keychain profile");
const QString savedTitle = QStringLiteral("Keychain Profile Saved");
// A team ID is ten capitals and digits; a profile name a single word that notarytool keeps as
// the name of a keychain item.
const QRegularExpression teamIDPattern(QStringLiteral("^[A-Z0-9]{10}$"));
// One leading letter or digit plus up to 63 further characters gives the limit of 64. So ci-2
// passes, while -ci fails on its first character and "my profile" on the space.
const QRegularExpression profilePattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));

void saved(const std::shared_ptr<Operation> &operation, const QString &profile)
{
    JobContext &job = operation->job();
    // Written before the run is finished, so a caller that sees success can rely on the setting.
    // If the write fails, the profile stays in the keychain and the alert names it, but the run
    // does not count as finished successfully.
    if (const Result<void> written =
            job.appDelegate().defaults().setValue(SettingsKeys::notarytoolProfile, profile);
        !written) {
        job.finalAlertOrMessage(FailureTitles::cannotContinue,
            QStringLiteral(
                "notarytool saved the profile %1, but the setting naming it could not be written: %2")
                .arg(profile, written.error()),
            written.error());
        return;
    }
    const QString text =
        QStringLiteral("notarytool checked the credentials and saved them as the keychain profile "
                       "%1. Notarizing with notarytool uses this profile from now on.")
            .arg(profile);
    operation->logString(text);
    // The ending clears the flag: read before it.
    const bool quiet = job.suppressDialogs();
    job.finishOperation(*operation, QVariant(profile));
    if (!quiet)
        job.showSheet(savedTitle, text, {QStringLiteral("OK")}, {});
}

} // namespace

// The first broken rule decides the text, and an empty string means that the request can be
// stored.
QString refusalOf(const ProfileRequest &request)
{
    if (!profilePattern.match(request.profile).hasMatch())
        return QStringLiteral("A profile name is one word of letters, digits, '.', '_' or '-' (at most 64).");
    // Trimmed here just as store trims it before the tool runs, so an Apple ID of blanks cannot
    // get through as an empty argument.
    if (request.appleID.trimmed().isEmpty())
        return QStringLiteral("You need to enter your Apple ID.");
    if (!teamIDPattern.match(request.teamID).hasMatch())
        return QStringLiteral(
            "A team ID is ten capital letters and digits, as the developer account shows it.");
    if (request.password.isEmpty() || request.password.contains(QLatin1Char('\n')))
        return QStringLiteral("You need to enter the app-specific password (one line).");
    // Measured on the input as it will be sent, not on the password's character count, because the
    // limit belongs to what a child process accepts.
    if (NotarytoolCommands::passwordInput(request.password).size() > ChildProcess::largestInput)
        return QStringLiteral("The app-specific password is too long.");
    return {};
}

void store(JobContext &job, ProfileRequest request)
{
    MainThread::assertMainThread("NotarytoolProfileWorkflow::store");
    const std::shared_ptr<Operation> operation =
        OperationSteps::begin(job, OperationKind::StoreProfile, JobContext::fetchingStatus, blockedText);
    // Without an operation nothing was begun, so there is no run to end and the request is
    // dropped.
    if (!operation)
        return;
    if (const QString refusal = refusalOf(request); !refusal.isEmpty()) {
        job.finalAlertOrMessage(FailureTitles::cannotContinue, refusal, refusal);
        return;
    }
    job.setProgressRunning(true);
    operation->logBoldString(
        QStringLiteral("Saving the keychain profile %1 with notarytool...").arg(request.profile));
    // The request moves into the background block, which is mutable so that the password can be
    // overwritten once the tool has returned.
    operation->runInBackground([operation, request = std::move(request)]() mutable {
        const std::optional<NotaryError> refusal = NotarytoolNotaryClient().storeProfile(
            *operation, request.profile, request.appleID.trimmed(), request.teamID, request.password);
        request.password.fill(QLatin1Char('\0'));
        // Only the name is copied out, so the block posted to the main thread carries neither the
        // request nor its password.
        const QString profile = request.profile;
        operation->postToMain([operation, refusal, profile] {
            if (refusal) {
                operation->job().finalAlertOrMessage(
                    FailureTitles::cannotContinue, refusal->message, refusal->detail);
                return;
            }
            saved(operation, profile);
        });
    });
}

} // namespace NotarytoolProfileWorkflow
