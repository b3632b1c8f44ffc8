/*
 * Forwards each call on a JobContext to the MainWinController behind it, so that tests need not
 * include that class. The functions taking a reference go through the(), which casts down and
 * hands the arguments on unchanged; the result, where there is one, comes straight back. No state
 * is kept here, so the order of calls is whatever the job itself asks for.
 */
#include "TestJobs.h"

#include "job/MainWinController.h"
#include "job/NotaryClient.h"

namespace {

MainWinController &the(JobContext &job)
{
    // The cast is not checked at run time: a JobContext of another class would be undefined
    // behaviour, which is why the header limits callers to jobs from makeJob() or asJob().
    return static_cast<MainWinController &>(job);
}

// The const twin lets the query functions take a const job without casting constness away.
const MainWinController &the(const JobContext &job)
{
    return static_cast<const MainWinController &>(job);
}

} // namespace

namespace TestJobs {

std::unique_ptr<JobContext> makeJob(ApplicationContext &context)
{
    // This is where the concrete class is chosen; the caller sees only the base, which the(job)
    // later casts back.
    return std::make_unique<MainWinController>(context);
}

JobContext *asJob(MainWinController *document)
{
    // The conversion to the base needs the full class definition, so it cannot be written where
    // the class is only forward declared.
    return document;
}

MainWinController *asDocument(JobContext *job)
{
    // A static_cast keeps a null pointer null, so no check is needed, but like the() it trusts the
    // caller about the object's real class.
    return static_cast<MainWinController *>(job);
}

void setClock(JobContext &job, JobClock &clock)
{
    the(job).setClock(clock);
}

void setWindow(JobContext &job, JobWindow *window)
{
    the(job).setWindow(window);
}

void setNotaryClient(JobContext &job, std::unique_ptr<NotaryClient> client)
{
    // The caller gives up its client here. Destroying the unique_ptr parameter needs the complete
    // NotaryClient type, hence the include of its header above.
    the(job).setNotaryClient(std::move(client));
}

bool hasOwnTaskRunner(const JobContext &job)
{
    return the(job).hasOwnTaskRunner();
}

bool awaitsLaunch(const JobContext &job)
{
    return the(job).awaitsLaunch();
}

JobButtons &buttons(JobContext &job)
{
    return the(job).buttons();
}

QTimer *staplingTimer(const JobContext &job)
{
    return the(job).staplingTimer();
}

std::shared_ptr<Operation> currentOperation(const JobContext &job)
{
    return the(job).currentOperation();
}

QTextDocument *statusTextView(const JobContext &job)
{
    return the(job).statusTextView();
}

void logString(JobContext &job, const QString &message)
{
    the(job).logString(message);
}

void logString(JobContext &job, const QString &message, bool isError)
{
    the(job).logString(message, isError);
}

void logError(JobContext &job, const QString &message)
{
    the(job).logError(message);
}

void logBoldString(JobContext &job, const QString &message)
{
    the(job).logBoldString(message);
}

void logToFile(JobContext &job, const QString &message)
{
    the(job).logToFile(message);
}

void doClearStatus(JobContext &job)
{
    the(job).doClearStatus();
}

void doSubmit(JobContext &job)
{
    the(job).doSubmit();
}

void doSubmitAgain(JobContext &job)
{
    the(job).doSubmitAgain();
}

void scriptedSubmit(JobContext &job, const QUrl &item)
{
    the(job).scriptedSubmit(item);
}

void doSignOnly(JobContext &job)
{
    the(job).doSignOnly();
}

void doSignAgain(JobContext &job)
{
    the(job).doSignAgain();
}

void scriptedSignOnly(JobContext &job, const QUrl &item)
{
    the(job).scriptedSignOnly(item);
}

void doExtraEntitlements(JobContext &job)
{
    the(job).doExtraEntitlements();
}

void doStapleOnly(JobContext &job)
{
    the(job).doStapleOnly();
}

void doStapleAgain(JobContext &job)
{
    the(job).doStapleAgain();
}

void scriptedStapleOnly(JobContext &job, const QUrl &item)
{
    the(job).scriptedStapleOnly(item);
}

void scriptedResume(JobContext &job, const QString &submissionID)
{
    the(job).scriptedResume(submissionID);
}

void doCancel(JobContext &job)
{
    the(job).doCancel();
}

void abandonForClose(JobContext &job)
{
    the(job).abandonForClose();
}

void doInfoForUUIDInFile(JobContext &job)
{
    the(job).doInfoForUUIDInFile();
}

void doInfoForUUIDOnClipboard(JobContext &job)
{
    the(job).doInfoForUUIDOnClipboard();
}

void doInfoForUUIDOfLastUpload(JobContext &job)
{
    the(job).doInfoForUUIDOfLastUpload();
}

void doFetchHistory(JobContext &job)
{
    the(job).doFetchHistory();
}

void fetchHistory(JobContext &job, const std::optional<qint64> &pageToFetch, bool xmlOutput)
{
    the(job).fetchHistory(pageToFetch, xmlOutput);
}

void doListProviderShortnames(JobContext &job)
{
    the(job).doListProviderShortnames();
}

void doAppPassHelp(JobContext &job)
{
    the(job).doAppPassHelp();
}

void doTeamProviderHelp(JobContext &job)
{
    the(job).doTeamProviderHelp();
}

} // namespace TestJobs
