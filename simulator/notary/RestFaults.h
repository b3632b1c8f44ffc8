#pragma once

#include "Scenario.h"

#include <QString>

namespace httplib {
struct Response;
}

// The scenario's faults of the REST API and its S3 side, each counted in STATE/counters from the
// scenario's installation.
namespace RestFaults {

// Answers the route's burst failure (restFaults) when this request is one of its first count;
// false when the request goes on. S3 routes answer S3's XML errors, the API App Store Connect's.
bool answerBurst(const QString &route, const Scenario &scenario, httplib::Response &response);

// Whether this status query of the submission is one of the first freshSubmission404Count.
bool isFreshlyUnknown(const QString &id, const Scenario &scenario);

// Whether this upload is one of the first uploadStallCount that stall (uploadStallAfterBytes).
bool uploadStalls(const Scenario &scenario);
// How long a stalled upload stops reading before it gives up the connection.
inline constexpr int stallSeconds = 5;

} // namespace RestFaults
