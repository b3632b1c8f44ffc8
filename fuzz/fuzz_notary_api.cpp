// The REST API's answers: each call's body, App Store Connect's JSON errors, S3's XML errors with
// their Retry-After and the error the REST client makes of them, and the upload place a new
// submission names.

#include "FuzzInput.h"
#include "job/ApiNotaryClient.h"
#include "notary/NotaryApi.h"

namespace {

using Failure = NotaryApi::Failure;

void requireUnreadableWhenFailed(const auto &result)
{
    require(result.ok() || result.error().kind == Failure::Kind::Unreadable);
}

// An HTTP status in the range a server can send, mostly the ones the API uses.
int statusOf(quint8 choice)
{
    static constexpr int common[] = {200, 201, 400, 401, 403, 404, 409, 429, 500, 502, 503};
    constexpr quint8 commonCount = sizeof(common) / sizeof(common[0]);
    return choice < commonCount ? common[choice] : 100 + choice * 2;
}

void checkSuccessReaders(const QByteArray &body)
{
    requireUnreadableWhenFailed(NotaryApi::submissionIn(body));
    const NotaryApi::Result<QUrl> log = NotaryApi::logAddressIn(body);
    requireUnreadableWhenFailed(log);
    require(!log.ok() || (log->isValid() && !log->isRelative()));
    const NotaryApi::Result<NotaryApi::NewSubmission> created = NotaryApi::newSubmissionIn(body);
    requireUnreadableWhenFailed(created);
    if (created.ok()) {
        for (const NotaryApi::Endpoints &endpoints : {NotaryApi::Endpoints{},
                 NotaryApi::Endpoints{QUrl(NotaryApi::appleBaseAddress),
                     QUrl(QStringLiteral("http://127.0.0.1:9/upload/"))}}) {
            const ::Result<QUrl> address =
                NotaryApi::objectAddress(endpoints, created->bucket, created->object);
            require(!address.ok() || address->isValid());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const int status = statusOf(input.takeByte());
    const QList<QByteArray> parts = input.parts(2);
    HttpExchange::Answer answer;
    answer.status = status;
    answer.body = parts.last();
    if (parts.size() == 2)
        answer.headers.insert("retry-after", parts.first());

    const std::optional<Failure> failure = NotaryApi::failureOf(answer);
    require(failure.has_value() == (status < 200 || status > 299));
    if (failure) {
        require(!failure->text.isEmpty() && failure->httpStatus == status);
        require(!failure->retryAfter || failure->retryAfter->count() >= 0);
        // What the REST client makes of it for the job: always words to show.
        require(!ApiNotaryClient::errorFrom(*failure, QStringLiteral("fetching info")).message.isEmpty());
    }
    checkSuccessReaders(answer.body);
    return 0;
}
