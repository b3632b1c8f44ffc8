#pragma once

#include "job/FailureTitles.h"
#include "platform/PropertyList.h"

#include <QString>
#include <QUrl>

class JobContext;
class Operation;

// The entitlements every bundle is signed with: the ticked boxes of the window, overridden by the
// entries of the user's extra property-list file, saved as "Entitlements.plist" beside the copy.
class Entitlements final {
public:
    // The most bytes an extra entitlements file may have; real ones have a few hundred.
    static constexpr qint64 maxExtraFileSize = 1024 * 1024;

    // Main thread: the entitlements of the ticked boxes, in table order.
    static PropertyList boxEntitlements(const JobContext &job);
    // Background, before any folder is made (the file may be slow to read, or no file at all):
    // the boxes' entitlements with the extra file's entries over them. Only a regular file of at
    // most maxExtraFileSize bytes is read, and it is opened without blocking, so a FIFO or a
    // device fails at once. On failure nothing is changed and the failure says why the file
    // could not be used.
    static StageFailure assembleEntitlements(
        const PropertyList &boxes, const QUrl &extraFile, PropertyList &entitlements);

    // Background: writes the entitlements into the folder holding the working copy.
    static StageFailure saveEntitlementsDictionary(
        Operation &operation, const PropertyList &entitlements, const QUrl &extraFile);
    // "Entitlements.plist" in the folder that holds the job's working copy.
    static QString entitlementsFilePath(const JobContext &job);

    // Main thread: the extra-entitlements box. The open panel alone decides the box: a chosen
    // file ticks it, a cancelled panel unticks it and forgets the file.
    static void doExtraEntitlements(JobContext &job);
    static void doExtraEntitlementsHelp(JobContext &job);
};
