/*
 * Takes a job command from its D-Bus call to a run in a document. The item, the options and
 * readiness are checked in that order, and only a call that passes all three is suspended into a
 * held command. That command is attached to the target document, which is marked busy at once and
 * runs the job on the next turn. With a pacer, even getting the document waits for a later turn.
 * Preparing makes the same kinds of checks but replies directly and holds no command.
 */
#include "scripting/JobCommands.h"

#include "job/ApplicationContext.h"
#include "job/MainWinController.h"
#include "scripting/DBusScriptCommand.h"
#include "scripting/DocumentPacer.h"
#include "scripting/FileArguments.h"
#include "scripting/JobOptions.h"
#include "scripting/ScriptCall.h"
#include "scripting/ScriptValues.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

namespace JobCommands {

namespace {
const QString developerIDPrefix = QStringLiteral("Developer ID Application: ");

// The word the job itself takes when its run begins.
QString busyWord(ScriptedJob job)
{
    switch (job) {
    case ScriptedJob::StapleOnly:
        return MainWinController::staplingStatus;
    case ScriptedJob::FetchHistory:
        return MainWinController::fetchingStatus;
    case ScriptedJob::Resume:
        return MainWinController::waitingStatus;
    case ScriptedJob::Submit:
    case ScriptedJob::SignOnly:
        break;
    }
    // Submitting and signing only share this word. It must be the one the job itself sets, since
    // start() compares the status with it after the run.
    return MainWinController::submittingStatus;
}
// The document closes on the turn after the answer, once the job has finished its own turn;
// a document already gone is left alone.
void closeWhenAnswered(DBusScriptCommand &command, MainWinController &document)
{
    // The document can vanish before the answer or between the answer and the timer's turn, hence
    // the guarded pointer. A command dropped unanswered never runs this action, so its document
    // stays open.
    command.whenAnswered([job = QPointer(&document)] {
        if (!job)
            return;
        QTimer::singleShot(0, job, [job] {
            if (job)
                job->appDelegate().documents().closeDocument(job);
        });
    });
}
} // namespace

std::optional<ScriptedJob> jobNamed(const QString &member)
{
    static const QHash<QString, ScriptedJob> jobs = {
        {QStringLiteral("SubmitForNotarizing"), ScriptedJob::Submit},
        {QStringLiteral("StapleOnly"), ScriptedJob::StapleOnly},
        {QStringLiteral("SignOnly"), ScriptedJob::SignOnly},
        {QStringLiteral("FetchHistory"), ScriptedJob::FetchHistory},
        {QStringLiteral("ResumeSubmission"), ScriptedJob::Resume},
    };
    const auto found = jobs.constFind(member);
    // An unknown name is no error here: the caller can go on to try its other methods.
    if (found == jobs.constEnd())
        return std::nullopt;
    return *found;
}

void handle(ScriptedJob job, ScriptCall &call, JobOptions::Receiver receiver,
    const std::function<ScriptRefusal()> &checkReady, const std::function<MainWinController *()> &document,
    DocumentPacer *pacer)
{
    // Without an item the options move up: they are argument 0 for FetchHistory and argument 1 for
    // the other jobs.
    const bool takesItem = job != ScriptedJob::FetchHistory;
    const CheckedItem checked = checkItem(job, takesItem ? call.argument(0) : QVariant());
    if (checked.refusal)
        return call.fail(*checked.refusal);
    const JobOptions::Checked options =
        JobOptions::check(call.member(), receiver, call.options(takesItem ? 1 : 0));
    if (options.refusal)
        return call.fail(*options.refusal);
    if (ScriptRefusal busy = checkReady())
        return call.fail(*busy);
    QVariantMap arguments = options.options;
    if (checked.item)
        arguments.insert(QStringLiteral("at"), *checked.item);
    if (!pacer) {
        MainWinController *target = document();
        if (!target)
            return call.fail(ScriptError::wrongArgument());
        return start(job, *target, call.suspend(arguments), arguments);
    }
    // The call is suspended now, while it is still at hand; the queued function can only answer
    // through the command. Its error must therefore be set before resuming, which sends the reply.
    pacer->add([job, command = call.suspend(arguments), arguments, document] {
        if (MainWinController *target = document())
            return start(job, *target, command, arguments);
        const ScriptError refusal = ScriptError::wrongArgument();
        command->setScriptErrorNumber(refusal.number);
        command->setScriptErrorString(refusal.text);
        command->resumeExecutionWithResult(std::nullopt);
    });
}

void prepare(ScriptCall &call, JobOptions::Receiver receiver,
    const std::function<ScriptRefusal()> &checkReady, const std::function<MainWinController *()> &document,
    const std::function<QStringList()> &offered)
{
    const std::optional<QUrl> item = FileArguments::checkedItem(call.argument(0));
    if (!item)
        return call.fail(ScriptError::wrongArgument());
    const JobOptions::Checked options = JobOptions::check(call.member(), receiver, call.options(1));
    if (options.refusal)
        return call.fail(*options.refusal);
    if (ScriptRefusal busy = checkReady())
        return call.fail(*busy);
    MainWinController *target = document();
    if (!target)
        return call.fail(ScriptError::wrongArgument());
    // A missing option gives an invalid value, which chosenIdentity() turns into no choice;
    // preparing then goes on without one.
    const QVariant identity = options.options.value(QStringLiteral("signingIdentity"));
    target->prepareForDirectSubmit(*item, chosenIdentity(identity, offered()));
    target->appDelegate().documents().bringAllWindowsToFront();
    call.reply();
}

std::optional<QString> chosenIdentity(const QVariant &given, const QStringList &offered)
{
    if (given.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    QString name = given.toString();
    if (name.startsWith(developerIDPrefix))
        name = name.mid(developerIDPrefix.size());
    // With "Sample" offered, both "Sample" and "Developer ID Application: Sample" give "Sample". A
    // name that isn't offered yields no choice, not an error.
    if (!offered.contains(name))
        return std::nullopt;
    return name;
}

CheckedItem checkItem(ScriptedJob job, const QVariant &at)
{
    // The one case with neither item nor refusal, so callers must test the item before using it.
    if (job == ScriptedJob::FetchHistory)
        return {};
    if (job == ScriptedJob::Resume) {
        // A submission's id, not a file: carried as the item's text.
        const QString id =
            at.metaType() == QMetaType::fromType<QString>() ? at.toString().trimmed() : QString();
        if (id.isEmpty())
            return {std::nullopt, ScriptError::wrongArgument()};
        return {QUrl(id), std::nullopt};
    }
    const std::optional<QUrl> item = job == ScriptedJob::SignOnly ? FileArguments::checkedSignOnlyItem(at)
                                                                  : FileArguments::checkedItem(at);
    if (!item)
        return {std::nullopt, ScriptError::wrongArgument()};
    return {item, std::nullopt};
}

void start(ScriptedJob job, MainWinController &document, const std::shared_ptr<DBusScriptCommand> &command,
    const QVariantMap &options)
{
    const bool showingDialogs =
        ScriptValues::toBoolean(options.value(QStringLiteral("showingDialogs"))).value_or(false);
    // Dialogs are suppressed unless showingDialogs is true; FetchHistory suppresses them even
    // then.
    document.setSuppressDialogs(job == ScriptedJob::FetchHistory || !showingDialogs);
    if (options.value(JobOptions::closingDocument).toBool())
        closeWhenAnswered(*command, document);
    document.setCurrentCommand(command);
    const QString marked = busyWord(job);
    // The status changes in this turn, before the job runs, so a second command arriving in
    // between finds the document not ready.
    document.changeStatus(marked);
    QTimer::singleShot(0, &document, [job, marked, arguments = options, self = QPointer(&document)] {
        if (!self)
            return;
        // The run may destroy the document, so the pointer is tested again afterwards. The status
        // is reset only if it is still the word set above; one the job has changed stays.
        runEntryPoint(job, *self, arguments);
        // A job that refused to start leaves no busy mark behind.
        if (self && !self->isBusy() && self->statusString() == marked)
            self->changeStatus(MainWinController::readyStatus);
    });
}

} // namespace JobCommands
