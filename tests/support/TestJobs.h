#pragma once

// Jobs for tests, made and driven without the job's class: a test holds its job as the JobContext
// it is, and reaches what only the job's class offers (its entry points, its window and clock
// links, its log's styles, its buttons) through the functions here. Every JobContext given to them
// is a job: one made by makeJob, or a document of the application's windows (asJob).
#include "job/JobButtons.h"
#include "job/JobContext.h"

#include <QString>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

class ApplicationContext;
class JobClock;
class JobWindow;
class MainWinController;
class NotaryClient;

namespace TestJobs {

// A new job of the context, as a test owns it (the context must outlive it).
std::unique_ptr<JobContext> makeJob(ApplicationContext &context);
// A document of the window registry or the scripting side as its JobContext, and back (for a
// window made for the job); nullptr stays nullptr.
JobContext *asJob(MainWinController *document);
MainWinController *asDocument(JobContext *job);

// --- links
void setClock(JobContext &job, JobClock &clock);
void setWindow(JobContext &job, JobWindow *window);
void setNotaryClient(JobContext &job, std::unique_ptr<NotaryClient> client);
bool hasOwnTaskRunner(const JobContext &job);
bool awaitsLaunch(const JobContext &job);
JobButtons &buttons(JobContext &job);
QTimer *staplingTimer(const JobContext &job);
std::shared_ptr<Operation> currentOperation(const JobContext &job);

// --- log
QTextDocument *statusTextView(const JobContext &job);
void logString(JobContext &job, const QString &message);
void logString(JobContext &job, const QString &message, bool isError);
void logError(JobContext &job, const QString &message);
void logBoldString(JobContext &job, const QString &message);
void logToFile(JobContext &job, const QString &message);
void doClearStatus(JobContext &job);

// --- entry points, as the window's buttons and menus and the scripts reach them
void doSubmit(JobContext &job);
void doSubmitAgain(JobContext &job);
void scriptedSubmit(JobContext &job, const QUrl &item);
void doSignOnly(JobContext &job);
void doSignAgain(JobContext &job);
void scriptedSignOnly(JobContext &job, const QUrl &item);
void doExtraEntitlements(JobContext &job);
void doStapleOnly(JobContext &job);
void doStapleAgain(JobContext &job);
void scriptedStapleOnly(JobContext &job, const QUrl &item);
void scriptedResume(JobContext &job, const QString &submissionID);
void doCancel(JobContext &job);
void abandonForClose(JobContext &job);
void doInfoForUUIDInFile(JobContext &job);
void doInfoForUUIDOnClipboard(JobContext &job);
void doInfoForUUIDOfLastUpload(JobContext &job);
void doFetchHistory(JobContext &job);
void fetchHistory(JobContext &job, const std::optional<qint64> &pageToFetch, bool xmlOutput);
void doListProviderShortnames(JobContext &job);
void doAppPassHelp(JobContext &job);
void doTeamProviderHelp(JobContext &job);

} // namespace TestJobs
