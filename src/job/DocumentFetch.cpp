/*
 * Turns an asynchronous network request into one blocking call by running a local event loop until
 * the reply has finished.
 */
#include "job/DocumentFetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace {
// What the system's own fetch gives a stalled transfer before it fails.
constexpr int transferTimeoutMs = 60000;
} // namespace

std::optional<QByteArray> fetchDocument(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that is already finished has sent its signal before the loop runs, and nothing would
    // then end the loop.
    if (!reply->isFinished())
        loop.exec();
    std::optional<QByteArray> body;
    if (reply->error() == QNetworkReply::NoError)
        body = reply->readAll();
    delete reply;
    return body;
}
