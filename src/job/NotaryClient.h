#pragma once

#include "tasks/AltoolCommands.h"
#include "tasks/TavoTaskResponse.h"

#include <QString>

class Operation;

// The job's way to the notary service. Workflows ask for a request and get the tool's result
// record, whose exit status, texts and record they report as they always have; the replies are
// read by the pure parsers beside the implementation. altool is the one implementation today; a
// notarytool client would implement the same calls.
class NotaryClient {
public:
    virtual ~NotaryClient() = default;

    // Every call runs on the operation's background thread, as a tool run of that operation
    // (refused once it is cancelled, recorded in the log file when detailed logging is on).
    virtual TavoTaskResponse checkCredentials(Operation &operation, const NotaryCredentials &credentials) = 0;
    // On the job's upload runner.
    virtual TavoTaskResponse upload(Operation &operation, const QString &file, const QString &primaryBundleID,
        const NotaryCredentials &credentials) = 0;
    virtual TavoTaskResponse requestInfo(
        Operation &operation, const QString &requestUUID, const NotaryCredentials &credentials) = 0;
    virtual TavoTaskResponse history(Operation &operation, qint64 page, const NotaryCredentials &credentials,
        AltoolCommands::HistoryFormat format) = 0;
    virtual TavoTaskResponse providers(Operation &operation, const NotaryCredentials &credentials) = 0;
};

// The client over altool at the job's altoolPath.
class AltoolNotaryClient final : public NotaryClient {
public:
    TavoTaskResponse checkCredentials(Operation &operation, const NotaryCredentials &credentials) override;
    TavoTaskResponse upload(Operation &operation, const QString &file, const QString &primaryBundleID,
        const NotaryCredentials &credentials) override;
    TavoTaskResponse requestInfo(
        Operation &operation, const QString &requestUUID, const NotaryCredentials &credentials) override;
    TavoTaskResponse history(Operation &operation, qint64 page, const NotaryCredentials &credentials,
        AltoolCommands::HistoryFormat format) override;
    TavoTaskResponse providers(Operation &operation, const NotaryCredentials &credentials) override;
};
