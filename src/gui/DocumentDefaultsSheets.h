#pragma once

#include "job/DocumentDefaults.h"

#include <functional>

class Defaults;
class MainWinController;

// The confirmations of saving a window's values as document defaults and of removing them.
namespace DocumentDefaultsSheets {

// The values of a job's window that become document defaults.
DocumentDefaultValues valuesOf(const MainWinController &job);

// Sheet on the job's window; "Set" writes the 22 keys, "Cancel" writes nothing.
void doSetDocumentDefaults(MainWinController &job);

// Application-modal alert; "Reset" removes the 22 keys, "Cancel" removes nothing. The
// application's status is "interacting" while it is up and "ready" afterwards.
void doResetDocumentDefaults(
    Defaults &defaults, const std::function<void(const QString &status)> &changeStatus);

} // namespace DocumentDefaultsSheets
