#pragma once

#include "job/FailureTitles.h"

#include <QString>

class Operation;

// A flat installer package keeps an acceptable installer signature; otherwise it is signed with
// the Developer ID Installer identity of the chosen name and replaced in one step.
class PackageSigning final {
public:
    static StageFailure checkPkgAndSignWithID(Operation &operation, const QString &identity);
};
