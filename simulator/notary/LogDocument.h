#pragma once

#include "RequestStore.h"
#include "Scenario.h"

namespace httplib {
struct Response;
} // namespace httplib

// Answers with the log document of a judged request, or as the scenario's logFetchStatus says:
// what both altool's LogFileURL and the REST API's developerLogUrl serve.
void sendLogDocument(
    const RequestStore &store, const QString &uuid, const Scenario &scenario, httplib::Response &response);
