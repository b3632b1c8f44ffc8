#include "job/NotaryLogFetch.h"

#include "job/NotaryReplies.h"
#include "job/Operation.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace NotaryLogFetch {

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QString refusalFor(const QUrl &address)
{
    if (!address.isValid() || address.host().isEmpty())
        return QStringLiteral("not a valid web address");
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return {};
    if (scheme == QLatin1String("http") && isLoopbackHost(address.host()))
        return {};
    return QStringLiteral("only https addresses, or http addresses of this computer, are fetched");
}

Result<QByteArray> fetch(const QString &address, std::chrono::milliseconds limit)
{
    const QUrl url(address, QUrl::StrictMode);
    if (const QString refusal = refusalFor(url); !refusal.isEmpty())
        return Result<QByteArray>::failure(refusal);

    // One manager per fetch: the calling pool thread has no manager of its own and may end.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // A redirect could lead anywhere; the address given is the one that was checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(limit.count()));
    QNetworkReply *reply = manager.get(request);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(limit);
    loop.exec();

    std::unique_ptr<QNetworkReply> owned(reply);
    if (timedOut)
        return Result<QByteArray>::failure(
            QStringLiteral("no answer within %1 seconds").arg(std::chrono::duration<double>(limit).count()));
    if (reply->error() != QNetworkReply::NoError)
        return Result<QByteArray>::failure(reply->errorString());
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus < 200 || httpStatus > 299)
        return Result<QByteArray>::failure(
            QStringLiteral("the server answered with status %1").arg(httpStatus));
    return reply->readAll();
}

std::optional<QByteArray> fetchLogOf(Operation &operation, const QString &reply)
{
    const std::optional<QString> address = NotaryReplies::logFileURL(reply);
    if (!address)
        return std::nullopt;
    Result<QByteArray> document = fetch(*address);
    if (!document) {
        operation.logString(
            QStringLiteral("The notary log at '%1' was not read: %2").arg(*address, document.error()));
        return std::nullopt;
    }
    return std::move(document).value();
}

} // namespace NotaryLogFetch
