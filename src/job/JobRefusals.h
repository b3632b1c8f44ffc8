#pragma once

#include <QString>

#include <optional>

class JobContext;

// What a job answers a command it cannot take now: the number and text a waiting script gets.
struct JobRefusal {
    int errorNumber = 0;
    QString text;
};

// The refusals of a busy or focused job, in one place: a run that cannot start (OperationSteps),
// and a script's setter or command that finds the job not ready (DocumentScripting).
namespace JobRefusals {

// 1199, "Document is busy, status: WORD.".
JobRefusal busy(const QString &status);
// Main thread: the busy refusal of a job whose status word is not "ready"; none when it is.
std::optional<JobRefusal> unlessReady(const JobContext &job);
// Main thread: ends the window's editing and drops the keyboard focus; when the window refuses,
// error 7 with blockedText. None without a window.
std::optional<JobRefusal> unlessFocusGivenUp(JobContext &job, const QString &blockedText);
// Main thread: the window beeps and a waiting script is answered with the refusal.
void refuse(JobContext &job, const JobRefusal &refusal);

} // namespace JobRefusals
