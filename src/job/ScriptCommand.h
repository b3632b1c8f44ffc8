#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// A script command that a job answers later: the scripting layer suspends it, hands it to the job
// (MainWinController::setCurrentCommand) and the job resumes it when the operation ends. The
// D-Bus binding turns it into a delayed reply; tests use a recording double.
//
// Error numbers and texts set before resumeExecutionWithResult() travel with the answer; a set
// error number makes the answer an error whatever the result.
class ScriptCommand {
public:
    virtual ~ScriptCommand() = default;

    // The handler returns without answering; the command waits for resumeExecutionWithResult().
    virtual void suspendExecution() = 0;
    virtual void setScriptErrorNumber(int number) = 0;
    virtual void setScriptErrorString(const QString &text) = 0;
    // The error's 'from' value: a text the script can read in full.
    virtual void setScriptErrorOffendingObjectDescriptor(const QString &text) = 0;
    // Answers the script, with a result value or none. Called at most once per command: the job
    // forgets the command as soon as it has resumed it.
    virtual void resumeExecutionWithResult(const std::optional<QVariant> &result) = 0;
    // The command's optional argument of that name ("skippingStapling"); invalid when not given.
    virtual QVariant evaluatedArgument(const QString &key) const
    {
        Q_UNUSED(key);
        return {};
    }
};
