#pragma once

#include "job/FailureTitles.h"
#include "platform/PropertyList.h"

#include <QString>
#include <QUrl>

class MainWinController;
class Operation;

// The entitlements every bundle is signed with: the ticked boxes of the window, overridden by the
// entries of the user's extra property-list file, saved as "Entitlements.plist" beside the copy.
class Entitlements final {
public:
    // Main thread: the entitlement boxes in table order, then the extra file. On failure nothing is changed
    // and the failure says why the file could not be used.
    static StageFailure assembleEntitlements(const MainWinController &job, PropertyList &entitlements);
    // The same over explicit inputs: the state of every box of OptionBoxes::table, in its order.
    static StageFailure assembleEntitlements(
        const QList<bool> &boxesInTableOrder, const QUrl &extraFile, PropertyList &entitlements);

    // Background: writes the operation's entitlements into the folder holding the working copy.
    static StageFailure saveEntitlementsDictionary(Operation &operation, const QUrl &extraFile);
    // "Entitlements.plist" in the folder that holds the job's working copy.
    static QString entitlementsFilePath(const MainWinController &job);

    // Main thread: the extra-entitlements box. The open panel alone decides the box: a chosen
    // file ticks it, a cancelled panel unticks it and forgets the file.
    static void doExtraEntitlements(MainWinController &job);
    static void doExtraEntitlementsHelp(MainWinController &job);
};
