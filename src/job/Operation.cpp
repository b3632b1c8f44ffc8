/*
 * Ties the work of one run to its token and its job. A tool run first checks the cancel mark and
 * the token, then goes to one of the job's runners and is recorded; what is meant for the job is
 * posted to the main thread and judged on arrival. The posted lambdas hold shared_from_this(), so
 * an Operation must already be owned by a shared_ptr when it posts or starts background work.
 */
#include "job/Operation.h"

#include "job/JobContext.h"
#include "job/JobLog.h"
#include "job/ScriptCommand.h"
#include "platform/MainThread.h"
#include "tasks/TavoTaskMaster.h"

Operation::Operation(JobContext &job, OperationKind kind, quint64 token, OperationInputs inputs,
    std::shared_ptr<ScriptCommand> command)
    : m_job(job)
    , m_kind(kind)
    , m_token(token)
    , m_inputs(std::move(inputs))
    , m_command(std::move(command))
{
}

Operation::~Operation() = default;

bool Operation::isCurrent() const
{
    return m_job.currentToken() == m_token;
}

void Operation::logString(const QString &message)
{
    m_job.log().log(message, JobLog::Style::Normal, m_token);
}

void Operation::logError(const QString &message)
{
    m_job.log().log(message, JobLog::Style::Error, m_token);
}

void Operation::logBoldString(const QString &message)
{
    m_job.log().log(message, JobLog::Style::Bold, m_token);
}

void Operation::logToFile(const QString &message)
{
    m_job.log().logToFile(message, m_token);
}

void Operation::changeStatus(const QString &word)
{
    m_job.changeStatusFor(*this, word);
}

void Operation::postToMain(std::function<void()> fn)
{
    // The captured pointer keeps the operation alive until its turn comes, even if the job has let
    // go of it by then.
    MainThread::postToMainThread(&m_job, [self = shared_from_this(), fn = std::move(fn)] {
        if (self->isCurrent() && !self->hasEnded())
            fn();
    });
}

// Shaped like the response of a cancelled run, so callers need no separate case for it. The run
// methods return it before logRecord, so a refused call leaves no record in the log file.
TavoTaskResponse Operation::refused(const QString &path, const QStringList &args) const
{
    TavoTaskResponse response;
    response.path = path;
    response.args = args;
    response.status = TavoTaskResponse::cancelledStatus;
    return response;
}

void Operation::logRecord(const TavoTaskResponse &response)
{
    if (m_inputs.loggingToFile)
        logToFile(response.fileLogString());
}

TavoTaskResponse Operation::runTool(const QString &path, const QStringList &args)
{
    if (m_cancelPressed || !isCurrent())
        return refused(path, args);
    // The flag's address goes along with the call, so a cancel that comes after the check above
    // can still reach the runner.
    TavoTaskResponse response = m_job.taskRunner().runTool(path, args, m_job.uniqueID(), &m_cancelPressed);
    logRecord(response);
    return response;
}

TavoTaskResponse Operation::runUploadTool(const QString &path, const QStringList &args)
{
    if (m_cancelPressed || !isCurrent())
        return refused(path, args);
    TavoTaskResponse response =
        m_job.uploadTaskRunner().runTool(path, args, m_job.uniqueID(), &m_cancelPressed);
    logRecord(response);
    return response;
}

TavoTaskResponse Operation::runToolWithInput(
    const QString &path, const QStringList &args, const QByteArray &input)
{
    if (m_cancelPressed || !isCurrent())
        return refused(path, args);
    TavoTaskResponse response =
        m_job.taskRunner().runToolWithInput(path, args, input, m_job.uniqueID(), &m_cancelPressed);
    logRecord(response);
    return response;
}

TavoTaskResponse Operation::runAltool(const QStringList &args)
{
    const QString path = m_job.altoolPath();
    if (m_cancelPressed || !isCurrent())
        return refused(path, args);
    TavoTaskResponse response =
        m_job.taskRunner().runAltoolAt(path, args, m_job.uniqueID(), &m_cancelPressed);
    logRecord(response);
    return response;
}

TavoTaskResponse Operation::runUploadAltool(const QStringList &args)
{
    const QString path = m_job.altoolPath();
    if (m_cancelPressed || !isCurrent())
        return refused(path, args);
    TavoTaskResponse response =
        m_job.uploadTaskRunner().runAltoolAt(path, args, m_job.uniqueID(), &m_cancelPressed);
    logRecord(response);
    return response;
}

void Operation::runInBackground(std::function<void()> task)
{
    // Counted before the work is handed over, so hasBackgroundWork() is already true while the
    // task waits for a thread.
    ++m_backgroundTasks;
    m_job.runInBackground([self = shared_from_this(), task = std::move(task)] {
        task();
        // Counted down after everything the task posted, so the run still has work until then.
        MainThread::postToMainThread(&self->m_job, [self] { --self->m_backgroundTasks; });
    });
}

void Operation::dispatchFailure(const Failure &failure)
{
    // Nothing is checked here: the run may be cancelled or end between this post and its arrival,
    // so endWithDispatchedFailure decides on the main thread. The failure is copied for that later
    // use.
    MainThread::postToMainThread(&m_job,
        [self = shared_from_this(), failure] { self->m_job.endWithDispatchedFailure(*self, failure); });
}

void Operation::armPollingTimer(double delaySeconds, std::function<void()> onFire)
{
    // As with failures, whether the timer may still be armed is decided on arrival, not when a
    // background stage asks for it.
    MainThread::postToMainThread(
        &m_job, [self = shared_from_this(), delaySeconds, onFire = std::move(onFire)] {
            self->m_job.armPollingTimerFor(*self, delaySeconds, onFire);
        });
}

void Operation::cancel()
{
    MainThread::assertMainThread("Operation::cancel");
    // The flag first: a run starting from now on sees it at its launch and is refused.
    m_cancelPressed = true;
    // Both runners know the tool by the same job ID. The job may use one object for both, and then
    // the second call is skipped so the tool is not ended twice.
    TavoTaskMaster &runner = m_job.taskRunner();
    TavoTaskMaster &uploadRunner = m_job.uploadTaskRunner();
    runner.terminateTaskFor(m_job.uniqueID());
    if (&uploadRunner != &runner)
        uploadRunner.terminateTaskFor(m_job.uniqueID());
}
