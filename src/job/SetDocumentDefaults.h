#pragma once

#include "job/DocumentDefaults.h"

class JobContext;

// Saving a job window's values as the document defaults of new windows (main thread).
namespace SetDocumentDefaults {

// The job's values as the document defaults keep them: every text and box with a settings key.
DocumentDefaultValues valuesOf(const JobContext &job);
// Asks first ("Set" or "Cancel"), then saves; a failed write is logged in the job's log.
void askAndSave(JobContext &job);

} // namespace SetDocumentDefaults
