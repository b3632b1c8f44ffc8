#pragma once

#include "ServiceContext.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

// The S3 side of the REST API, path style under /s3/ (the upload base address is
// http://127.0.0.1:PORT/s3/):
//   PUT /s3/BUCKET/OBJECT          a submission's upload, signed with its credentials (SigV4);
//                                  streamed to disk, its SHA-256 checked against
//                                  x-amz-content-sha256, then judged like altool's uploads
//   GET /s3/notary-logs/ID.json?…  a presigned developerLogUrl; refused with an Authorization header
// Refusals are S3's XML errors.
class UploadBucket final {
public:
    explicit UploadBucket(const ServiceContext &context);

    void route(httplib::Server &server);

private:
    void put(
        const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader);
    void presignedLog(const httplib::Request &request, httplib::Response &response);

    ServiceContext m_context;
};
