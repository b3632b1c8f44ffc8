#pragma once

#include "job/DocumentDefaults.h"

#include <functional>

class Defaults;

// The confirmation of removing the document defaults (saving them is the job's own action).
namespace DocumentDefaultsSheets {

// Application-modal alert; "Reset" removes the 22 keys, "Cancel" removes nothing. The
// application's status is "interacting" while it is up and "ready" afterwards.
void doResetDocumentDefaults(
    Defaults &defaults, const std::function<void(const QString &status)> &changeStatus);

} // namespace DocumentDefaultsSheets
