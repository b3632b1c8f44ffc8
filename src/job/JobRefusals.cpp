/*
 * Builds the refusals of a job that is busy or whose window keeps its editing, and delivers one: a
 * beep in the window, then the error answer to a waiting script.
 */
#include "job/JobRefusals.h"

#include "job/JobContext.h"
#include "job/JobWindow.h"
#include "job/ScriptErrors.h"

namespace JobRefusals {

JobRefusal busy(const QString &status)
{
    return {ScriptErrors::busy, ScriptErrors::documentBusyText(status)};
}

std::optional<JobRefusal> unlessReady(const JobContext &job)
{
    const QString status = job.statusString();
    if (status == JobContext::readyStatus)
        return std::nullopt;
    return busy(status);
}

std::optional<JobRefusal> unlessFocusGivenUp(JobContext &job, const QString &blockedText)
{
    JobWindow *window = job.window();
    // Without a window there is no edit to end, so nothing stands in the way.
    if (!window || window->endEditing())
        return std::nullopt;
    return JobRefusal{ScriptErrors::unknownFailureTitle, blockedText};
}

void refuse(JobContext &job, const JobRefusal &refusal)
{
    if (job.window())
        job.window()->beep();
    if (job.isScripted())
        job.failCurrentCommand(refusal.errorNumber, refusal.text);
}

} // namespace JobRefusals
