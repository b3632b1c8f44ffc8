#pragma once

#include "RequestRecord.h"
#include "Scenario.h"
#include "ServiceContext.h"

#include <optional>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The Notary REST API, beside altool's routes and sharing their request store and judge:
//   POST /notary/v2/submissions            {"submissionName", "sha256", "notifications"}
//                                          -> the id and the S3 upload credentials
//   GET  /notary/v2/submissions            the team's newest submissions (at most 100)
//   GET  /notary/v2/submissions/ID         createdDate, name, status
//   GET  /notary/v2/submissions/ID/logs    developerLogUrl, a presigned address, once judged
// Every request needs "Authorization: Bearer TOKEN" (see ApiAuthorization.h); a submission is
// visible to keys of its team only.
class RestApi final {
public:
    explicit RestApi(const ServiceContext &context);

    void route(httplib::Server &server);

private:
    struct Call {
        const httplib::Request &request;
        httplib::Response &response;
        Scenario scenario;
        ApiKey key;
    };
    using Handler = void (RestApi::*)(const Call &call);

    void admit(
        const QString &route, Handler handler, const httplib::Request &request, httplib::Response &response);

    void createSubmission(const Call &call);
    void submissions(const Call &call);
    void submission(const Call &call);
    void submissionLog(const Call &call);

    // The submission named by the path, when the caller's team owns it; else answers 404.
    std::optional<RequestRecord> teamSubmission(const Call &call) const;

    ServiceContext m_context;
};
