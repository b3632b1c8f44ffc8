/*
 * Acts out the faults a scenario sets for a route. strike() finds the route's fault, counts the
 * request and, while the count lasts, answers with an error page, a cut connection or a stall
 * followed by a cut. A stall blocks the calling thread, so endStalls() releases it through a
 * shared flag.
 */
#include "ServiceFaults.h"

#include "HttpReplies.h"
#include "SimEnvironment.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <httplib.h>
#include <thread>

namespace ServiceFaults {

namespace {

// Atomic because stalling threads read it while another sets it. It is never cleared, so later
// stalls end at once too.
std::atomic<bool> stallsEnded{false};

// The headers of an answer whose body never comes: the connection is closed after them.
void closeWithoutAnswer(httplib::Response &response)
{
    constexpr size_t promisedBytes = 64;
    // The provider returns false without writing, so httplib gives up the body after announcing 64
    // bytes.
    response.set_content_provider(promisedBytes, "application/json",
        [](size_t /*offset*/, size_t /*length*/, httplib::DataSink & /*sink*/) { return false; });
}

void stall(double seconds)
{
    const QDeadlineTimer deadline(qint64(seconds * 1000));
    // Sleeping in slices bounds how late the flag is noticed, to about 50 ms, however long the
    // stall.
    constexpr std::chrono::milliseconds slice{50};
    while (!deadline.hasExpired() && !stallsEnded)
        std::this_thread::sleep_for(slice);
}

void sendServerError(int status, httplib::Response &response)
{
    // A proxy's page, not the service's JSON: altool reports only the status.
    response.status = status;
    response.set_content(
        QStringLiteral("<html><body><h1>%1 Server Error</h1></body></html>").arg(status).toStdString(),
        "text/html");
}

} // namespace

bool strike(const QString &route, const Scenario &scenario, httplib::Response &response)
{
    for (const ServiceFault &fault : scenario.serviceFaults) {
        if (fault.route != route)
            continue;
        // With a count of 2, the counter values 1 and 2 strike and 3 lets the request go on. Only
        // the first fault listed for a route is considered.
        if (SimEnvironment::incrementCounter(QStringLiteral("service-fault-") + route) > fault.count)
            return false;
        switch (fault.kind) {
        case ServiceFault::Kind::Status:
            HttpReplies::note(QStringLiteral("%1: the scenario answers %2").arg(route).arg(fault.status));
            sendServerError(fault.status, response);
            break;
        case ServiceFault::Kind::Close:
            HttpReplies::note(QStringLiteral("%1: the scenario closes the connection").arg(route));
            closeWithoutAnswer(response);
            break;
        case ServiceFault::Kind::Stall:
            HttpReplies::note(
                QStringLiteral("%1: the scenario stalls for %2 s").arg(route).arg(fault.stallSeconds));
            stall(fault.stallSeconds);
            closeWithoutAnswer(response);
            break;
        }
        return true;
    }
    return false;
}

void endStalls()
{
    stallsEnded = true;
}

} // namespace ServiceFaults
