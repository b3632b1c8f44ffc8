/*
 * Downloads a notary log within limits of time and size, and gets a submission's log through the
 * job's client. fetch checks the address with refusalFor, then turns Qt's asynchronous request
 * into a blocking call by running a local event loop until the reply finishes. The deadline, size
 * and cancel handlers set a flag and abort the reply; the abort makes it finish, which ends the
 * loop, and the flags then choose the error text.
 */
#include "job/NotaryLogFetch.h"

#include "job/JobContext.h"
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

Result<QByteArray> fetch(const QString &address, const std::function<bool()> &cancelled,
    std::chrono::milliseconds limit, qint64 maximumSize)
{
    const QUrl url(address, QUrl::StrictMode);
    if (const QString refusal = refusalFor(url); !refusal.isEmpty())
        return Result<QByteArray>::failure(refusal);

    // One manager per fetch: the calling pool thread has no manager of its own and may end.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // A redirect could lead anywhere; the address given is the one that was checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt restarts this time-out whenever bytes move, so an answer that trickles in would never
    // trip it; the deadline timer below bounds the whole fetch.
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
    // Given up as soon as the announced length or what has arrived is too much.
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
        [reply, maximumSize, &tooLarge](qint64 received, qint64 announced) {
            // An unknown length is announced as -1 and passes, leaving the received count to
            // decide. With a maximum of 1000, an announced 5000 stops the fetch at the first
            // progress report, and an unannounced body stops once more than 1000 bytes are in. The
            // tooLarge test keeps a further report from aborting twice.
            if ((received <= maximumSize && announced <= maximumSize) || tooLarge)
                return;
            tooLarge = true;
            reply->abort();
        });
    QTimer cancelCheck;
    bool wasCancelled = false;
    QObject::connect(&cancelCheck, &QTimer::timeout, reply, [reply, &cancelled, &wasCancelled] {
        // An empty function, the default, means that the fetch cannot be cancelled.
        if (!cancelled || !cancelled())
            return;
        wasCancelled = true;
        reply->abort();
    });
    constexpr std::chrono::milliseconds cancelCheckInterval{100};
    cancelCheck.start(cancelCheckInterval);
    deadline.start(limit);
    loop.exec();

    // Declared after the manager, so the reply is deleted first and has left the manager's
    // children by the time the manager goes.
    std::unique_ptr<QNetworkReply> owned(reply);
    // The flags come before the reply's own error, since an abort leaves only a general
    // "cancelled" error there.
    if (wasCancelled)
        return Result<QByteArray>::failure(QStringLiteral("the fetch was cancelled"));
    if (timedOut)
        return Result<QByteArray>::failure(
            QStringLiteral("no answer within %1 seconds").arg(std::chrono::duration<double>(limit).count()));
    if (tooLarge)
        return Result<QByteArray>::failure(
            QStringLiteral("the document is larger than %1 bytes").arg(maximumSize));
    // Qt's text of an HTTP error quotes the address, which may be a presigned one: the status
    // says it without.
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer the attribute is missing and reads as 0, as when the host is not
    // found; Qt's text is used only then.
    if (reply->error() != QNetworkReply::NoError && httpStatus == 0)
        return Result<QByteArray>::failure(reply->errorString());
    // Redirects are not followed, so a 302 ends here as a failure too.
    if (httpStatus < 200 || httpStatus > 299)
        return Result<QByteArray>::failure(
            QStringLiteral("the server answered with status %1").arg(httpStatus));
    // A good status whose body broke off is no document.
    if (reply->error() != QNetworkReply::NoError)
        return Result<QByteArray>::failure(
            QStringLiteral("the connection ended before the whole document arrived"));
    return reply->readAll();
}

std::optional<QByteArray> logOf(Operation &operation, const SubmissionStatus &status,
    const QString &submissionID, const NotaryCredentials &credentials)
{
    const NotaryResult<std::optional<QByteArray>> document =
        operation.job().notaryClient().notaryLog(operation, status, submissionID, credentials);
    if (!document) {
        operation.logString(document.error().message);
        return std::nullopt;
    }
    // The inner value may itself be absent: the submission has no log, and nothing is written
    // about it.
    return *document;
}

} // namespace NotaryLogFetch
