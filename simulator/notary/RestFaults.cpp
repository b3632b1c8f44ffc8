/*
 * Decides when a scenario makes a REST request fail and sends the failing answer. Each decision
 * increments a named counter in SimEnvironment and compares it with a limit from the scenario, so
 * the first requests are hit and later ones pass. Asking therefore has a side effect: call each
 * function once per request.
 */
#include "RestFaults.h"

#include "HttpReplies.h"
#include "SimEnvironment.h"

#include <httplib.h>

namespace RestFaults {

namespace {

constexpr int httpTooManyRequests = 429;
const QString uploadRoute = QStringLiteral("upload");

void sendBurstAnswer(const RestFault &fault, const QString &route, httplib::Response &response)
{
    const bool limited = fault.status == httpTooManyRequests;
    if (limited && fault.retryAfterSeconds)
        response.set_header("Retry-After", std::to_string(*fault.retryAfterSeconds));
    if (route == uploadRoute) {
        // The upload route speaks S3's error format, where throttling is a 503 "SlowDown", so a
        // planned 429 goes out as 503. Other statuses are kept.
        HttpReplies::sendS3Error(response, limited ? 503 : fault.status,
            limited ? QStringLiteral("SlowDown") : QStringLiteral("InternalError"),
            limited ? QStringLiteral("Please reduce your request rate.")
                    : QStringLiteral("We encountered an internal error. Please try again."));
        return;
    }
    if (limited) {
        HttpReplies::sendApiError(response, fault.status, QStringLiteral("RATE_LIMIT_EXCEEDED"),
            QStringLiteral("The request rate limit has been reached."),
            QStringLiteral("We've received too many requests for this API. Please wait and try again."));
        return;
    }
    HttpReplies::sendApiError(response, fault.status, QStringLiteral("UNEXPECTED_ERROR"),
        QStringLiteral("An unexpected error occurred."), QStringLiteral("The scenario fails this request."));
}

} // namespace

bool answerBurst(const QString &route, const Scenario &scenario, httplib::Response &response)
{
    for (const RestFault &fault : scenario.restFaults) {
        if (fault.route != route)
            continue;
        // The first entry for the route decides. With count 2 and a counter returning 1, 2, 3, two
        // requests fail and the third passes.
        if (SimEnvironment::incrementCounter(QStringLiteral("rest-") + route) > fault.count)
            return false;
        HttpReplies::note(QStringLiteral("%1: the scenario answers %2").arg(route).arg(fault.status));
        sendBurstAnswer(fault, route, response);
        return true;
    }
    return false;
}

bool isFreshlyUnknown(const QString &id, const Scenario &scenario)
{
    // The test for zero comes first, so no counter is touched when the scenario does not use this
    // fault.
    return scenario.freshSubmission404Count > 0
        && SimEnvironment::incrementCounter(QStringLiteral("rest-fresh-") + id)
        <= scenario.freshSubmission404Count;
}

bool uploadStalls(const Scenario &scenario)
{
    // One counter serves all uploads, so the limit applies to them together, not to each
    // submission.
    return scenario.uploadStallAfterBytes
        && SimEnvironment::incrementCounter(QStringLiteral("rest-stall")) <= scenario.uploadStallCount;
}

} // namespace RestFaults
