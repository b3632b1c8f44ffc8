#pragma once

#include "job/NotaryClient.h"

#include <QString>

#include <memory>
#include <optional>

class JobContext;
class Operation;

// What the notary service says about one request: its UUID from a RequestUUID.txt file, from
// the clipboard or, for the last upload, from the newest item of the account's history.
class RequestInfoWorkflow final {
public:
    static void doInfoForUUIDInFile(JobContext &job);
    static void doInfoForUUIDOnClipboard(JobContext &job);
    static void doInfoForUUIDOfLastUpload(JobContext &job);
    // No UUID: the newest request of the account.
    static void infoForRequestUUID(JobContext &job, const std::optional<QString> &requestUUID);

    // Lower-case 8-4-4-4-12 hexadecimal groups, the whole text and nothing else.
    static bool isAcceptedUUID(const QString &text);

private:
    static void lookUp(const std::shared_ptr<Operation> &operation, std::optional<QString> requestUUID);
    static std::optional<QString> newestRequestUUID(Operation &operation);
    static void logStatus(Operation &operation, const SubmissionStatus &status, const QString &requestUUID,
        const NotaryCredentials &credentials);
};
