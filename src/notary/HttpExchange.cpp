/*
 * Runs one HTTP exchange to its end on the calling thread by spinning a local event loop until the
 * reply finishes. Two handlers can abort the reply from inside that loop, one polling the caller's
 * cancel check and one watching the answer's size, and each leaves a flag behind. Once the loop is
 * over, those flags and the reply's own state decide between a fault and an answer.
 */
#include "notary/HttpExchange.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace HttpExchange {

namespace {

constexpr std::chrono::milliseconds cancelCheckInterval{200};

// Errors raised before anything was sent: the request can be made again as it was.
bool neverConnected(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::HostNotFoundError;
}

QNetworkRequest networkRequest(const Request &request)
{
    QNetworkRequest network(request.url);
    network.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    network.setTransferTimeout(int(request.transferTimeout.count()));
    for (const auto &[name, value] : request.headers)
        network.setRawHeader(name, value);
    return network;
}

// What the reply ended with, when it brought no answer.
std::optional<Fault> faultOf(QNetworkReply &reply, bool cancelled, bool tooLarge)
{
    // Both flags come first because an abort made by send ends in OperationCanceledError too,
    // which below is read as a time-out.
    if (cancelled)
        return Fault{Fault::Kind::Cancelled, QStringLiteral("The request was cancelled."), true};
    if (tooLarge)
        return Fault{Fault::Kind::TooLarge, QStringLiteral("The answer was too large."), true};
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        return Fault{Fault::Kind::TimedOut, QStringLiteral("The server stopped answering."), true};
    // An HTTP error status still is an answer.
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return std::nullopt;
    if (error != QNetworkReply::NoError)
        return Fault{Fault::Kind::Network, reply.errorString(), !neverConnected(error)};
    return std::nullopt;
}

} // namespace

Outcome send(const Request &request, const std::function<bool()> &cancelled)
{
    QNetworkAccessManager manager;
    QBuffer buffer;
    buffer.setData(request.body);
    // A device wins over the byte array; it must already be open for reading and stay alive until
    // send returns.
    QIODevice *body = request.bodyDevice ? request.bodyDevice : &buffer;
    if (!request.bodyDevice && !request.body.isEmpty())
        buffer.open(QIODevice::ReadOnly);
    const bool sendsBody = request.bodyDevice || !request.body.isEmpty();
    std::unique_ptr<QNetworkReply> reply(
        manager.sendCustomRequest(networkRequest(request), request.method, sendsBody ? body : nullptr));

    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    bool wasCancelled = false;
    QTimer cancelCheck;
    if (cancelled) {
        QObject::connect(&cancelCheck, &QTimer::timeout, reply.get(), [&] {
            if (!wasCancelled && cancelled()) {
                wasCancelled = true;
                reply->abort();
            }
        });
        cancelCheck.start(cancelCheckInterval);
    }
    bool tooLarge = false;
    QObject::connect(
        reply.get(), &QNetworkReply::downloadProgress, reply.get(), [&](qint64 received, qint64 announced) {
            // announced is -1 while the length is unknown, so then only the received count can
            // trip the limit. With a limit of 4194304, a body announced as 5000000 bytes is given
            // up at the first progress signal, while one of exactly 4194304 passes.
            if (tooLarge || (received <= request.largestAnswer && announced <= request.largestAnswer))
                return;
            tooLarge = true;
            reply->abort();
        });
    // A reply that has already finished will not emit finished again, and the loop would wait
    // forever.
    if (!reply->isFinished())
        loop.exec();

    if (const std::optional<Fault> fault = faultOf(*reply, wasCancelled, tooLarge))
        return *fault;
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    // Lower-case keys let callers look up "retry-after" whatever the server's spelling; of a
    // repeated name one value stays.
    for (const auto &[name, value] : reply->rawHeaderPairs())
        answer.headers.insert(name.toLower(), value);
    return answer;
}

} // namespace HttpExchange
