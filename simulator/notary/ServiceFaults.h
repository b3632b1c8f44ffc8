#pragma once

#include "Scenario.h"

#include <QString>

namespace httplib {
struct Response;
}

// The scenario's faults of altool's routes (serviceFaults), each route counted in STATE/counters
// from the scenario's installation: a server error, a connection closed without an answer, or a
// stall that reads nothing back before it closes.
namespace ServiceFaults {

// Answers the route's fault when this request is one of its first count; false when the request
// goes on.
bool strike(const QString &route, const Scenario &scenario, httplib::Response &response);

// Ends the stalls under way at once (the service is stopping).
void endStalls();

} // namespace ServiceFaults
