/*
 * Turns the state of a job into a refusal, or none, and delivers a refusal to the user by a beep
 * and to a script as its error.
 */
#include "job/JobRefusals.h"

#include "job/JobWindow.h"
#include "job/MainWinController.h"
#include "job/ScriptErrors.h"

namespace JobRefusals {

JobRefusal busy(const QString &status)
{
    return {ScriptErrors::busy, ScriptErrors::documentBusyText(status)};
}

std::optional<JobRefusal> unlessReady(const MainWinController &job)
{
    const QString status = job.statusString();
    if (status == MainWinController::readyStatus)
        return std::nullopt;
    return busy(status);
}

std::optional<JobRefusal> unlessFocusGivenUp(MainWinController &job, const QString &blockedText)
{
    JobWindow *window = job.window();
    // A job without a window has no focus to hold on to, so it passes; otherwise a false from
    // endEditing becomes the refusal.
    if (!window || window->endEditing())
        return std::nullopt;
    return JobRefusal{ScriptErrors::unknownFailureTitle, blockedText};
}

void refuse(MainWinController &job, const JobRefusal &refusal)
{
    if (job.window())
        job.window()->beep();
    if (job.isScripted())
        job.failCurrentCommand(refusal.errorNumber, refusal.text);
}

} // namespace JobRefusals
