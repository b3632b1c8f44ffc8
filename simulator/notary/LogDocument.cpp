/*
 * Serves the stored log of a request, after applying the scenario's delay and forced failure
 * status, which both come before the store is asked.
 */
#include "LogDocument.h"

#include "HttpReplies.h"

#include <QJsonObject>
#include <QThread>

#include <httplib.h>

namespace {

const int httpOk = 200;
const int httpNotFound = 404;

} // namespace

void sendLogDocument(
    const RequestStore &store, const QString &uuid, const Scenario &scenario, httplib::Response &response)
{
    // A slow answer holds only this request's worker; the others are served meanwhile.
    if (scenario.logFetchDelaySeconds > 0)
        QThread::msleep(static_cast<unsigned long>(scenario.logFetchDelaySeconds * 1000));
    // With 404 the body is "Not Found"; any other status except 200 gets "Internal Server Error",
    // and the store is not read.
    if (scenario.logFetchStatus != httpOk) {
        response.status = scenario.logFetchStatus;
        response.set_content(
            scenario.logFetchStatus == httpNotFound ? "Not Found" : "Internal Server Error", "text/plain");
        return;
    }
    const std::optional<QByteArray> document = store.log(uuid);
    // Here the scenario allows an answer but the store has no log under this uuid.
    if (!document) {
        HttpReplies::sendJson(response,
            QJsonObject{{"exitStatus", 1}, {"code", 0}, {"message", QStringLiteral("No such log.")}},
            httpNotFound);
        return;
    }
    response.set_content(document->toStdString(), "application/json");
}
