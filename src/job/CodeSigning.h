#pragma once

#include "job/FailureTitles.h"

#include <QString>

class Operation;

// Signing a working copy: its extended attributes cleared, script applications' main scripts
// locked, every nested piece of code signed innermost first, then the item itself. Background
// stages; each hands back its failure for the workflow to report.
class CodeSigning final {
public:
    static StageFailure clearXattrs(Operation &operation);
    // Makes Contents/Resources/Scripts/main.scpt of the working copy read-only, when there is one.
    static void lockMainScpt(Operation &operation);
    // The same for the bundle at bundlePath; a script reached through a link is left alone.
    static void lockMainScptOf(Operation &operation, const QString &bundlePath);

    // Signs the scanner's list for the working copy. With skipMain the item itself is left for
    // signAndCheckAppWithID (it is dropped only when it really is the list's last entry).
    static StageFailure codesignMembersWithID(Operation &operation, const QString &identity, bool skipMain);
    static StageFailure signAndCheckAppWithID(
        Operation &operation, const QString &identity, bool needsEntitlements);
};
