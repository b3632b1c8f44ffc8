// The job's entry points: each hands the job to its workflow, which sees it as a JobContext.
#include "job/Entitlements.h"
#include "job/HistoryWorkflow.h"
#include "job/MainWinController.h"
#include "job/ProvidersWorkflow.h"
#include "job/RequestInfoWorkflow.h"
#include "job/SetDocumentDefaults.h"
#include "job/SignOnlyWorkflow.h"
#include "job/StapleOnlyWorkflow.h"
#include "job/SubmissionResume.h"
#include "job/SubmitWorkflow.h"

// Returns nothing, as do the other entry points here, so a caller learns the outcome from the
// job's status, its log or the answer to a held script command.
void MainWinController::doSubmit()
{
    SubmitWorkflow::doSubmit(*this);
}

void MainWinController::doDirectSubmit()
{
    SubmitWorkflow::doDirectSubmit(*this);
}

// Only the item is passed on. The script command itself must already be held through
// setCurrentCommand, because a run takes the held command when it begins.
void MainWinController::scriptedSubmit(const QUrl &item)
{
    SubmitWorkflow::scriptedSubmit(*this, item);
}

void MainWinController::doSubmitAgain()
{
    SubmitWorkflow::doSubmitAgain(*this);
}

void MainWinController::doCancelDirectSubmit()
{
    SubmitWorkflow::doCancelDirectSubmit(*this);
}

void MainWinController::doSignOnly()
{
    SignOnlyWorkflow::doSignOnly(*this);
}

void MainWinController::doSignAgain()
{
    SignOnlyWorkflow::doSignAgain(*this);
}

void MainWinController::scriptedSignOnly(const QUrl &item)
{
    SignOnlyWorkflow::scriptedSignOnly(*this, item);
}

void MainWinController::doExtraEntitlements()
{
    Entitlements::doExtraEntitlements(*this);
}

void MainWinController::doExtraEntitlementsHelp()
{
    Entitlements::doExtraEntitlementsHelp(*this);
}

void MainWinController::doStapleOnly()
{
    StapleOnlyWorkflow::doStapleOnly(*this);
}

void MainWinController::doStapleAgain()
{
    StapleOnlyWorkflow::doStapleAgain(*this);
}

void MainWinController::scriptedStapleOnly(const QUrl &item)
{
    StapleOnlyWorkflow::scriptedStapleOnly(*this, item);
}

// Takes a submission ID where the other scripted entry points for submitting, signing and stapling
// take an item's URL.
void MainWinController::scriptedResume(const QString &submissionID)
{
    SubmissionResume::scriptedResume(*this, submissionID);
}

void MainWinController::doInfoForUUIDInFile()
{
    RequestInfoWorkflow::doInfoForUUIDInFile(*this);
}

void MainWinController::doInfoForUUIDOnClipboard()
{
    RequestInfoWorkflow::doInfoForUUIDOnClipboard(*this);
}

void MainWinController::doInfoForUUIDOfLastUpload()
{
    RequestInfoWorkflow::doInfoForUUIDOfLastUpload(*this);
}

// Passes no page number, so the workflow allows dialogs again and reads plain text from page 0, up
// to maxPageCount pages.
void MainWinController::doFetchHistory()
{
    HistoryWorkflow::doFetchHistory(*this);
}

// Page 4 with xmlOutput true requests page 4 alone, as XML; an empty pageToFetch falls back to the
// window's range and ignores xmlOutput. A negative page sends no request and the run finishes
// without a result. Unlike doFetchHistory, this leaves the dialog setting as it finds it.
void MainWinController::fetchHistory(const std::optional<qint64> &pageToFetch, bool xmlOutput)
{
    HistoryWorkflow::fetchHistory(*this, pageToFetch, xmlOutput);
}

void MainWinController::doSetDocumentDefaults()
{
    SetDocumentDefaults::askAndSave(*this);
}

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
