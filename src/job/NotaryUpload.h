#pragma once

#include "job/FailureTitles.h"
#include "job/NotaryClient.h"

#include <QString>

#include <memory>

class Operation;

// Sending the signed item (or its archive) to the notary service, recording the request UUID
// beside it and handing over to the polling.
class NotaryUpload final {
public:
    static inline const QString requestUUIDFileName = QStringLiteral("RequestUUID.txt");

    // Background, on the submission's thread; blocks for the whole upload. The UUID file is
    // written as soon as the id is known; on success the folder is "NAME - Submitted" with it, and the main
    // thread either arms the first polling timer or, for a script that skips stapling, ends the run with the
    // item. A non-zero exit renames the folder "Failed" before the failure is handed back.
    static StageFailure uploadForNotarizingWithAppleID(
        const std::shared_ptr<Operation> &operation, const QString &primaryBundleID);

    // Writes the UUID alone, UTF-8, no line end, replacing the file atomically.
    static bool writeRequestUUID(const QString &folder, const QString &requestUUID);
    // Hex SHA-256 of the file, read in pieces; empty when it cannot be read.
    static QString sha256Of(const QString &path);

private:
    static void deleteUploadedArchive(Operation &operation);
    // The same archive is in progress or accepted at Apple already (unless duplicates are allowed).
    static StageFailure refusalOfDuplicate(Operation &operation, const QString &sha256);
    static void recordRequestUUID(Operation &operation, const QString &folder, const QString &requestUUID);
    // The client's answer could not be read: the item stays for a later Staple Only.
    static StageFailure keepItemWithoutRequestUUID(Operation &operation, const NotaryError &error);
    static void startPollingOrFinish(const std::shared_ptr<Operation> &operation,
        const NotaryCredentials &credentials, const QString &requestUUID, const QString &archiveSha256);
};
