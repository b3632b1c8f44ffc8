/*
 * Sends requests to the notary service on the loopback interface and turns each outcome into a
 * NotaryReply. A request method first checks the port, then opens its own Connection, builds an
 * encoded path and passes the HTTP result to replyFrom, which picks between JSON body and failure.
 * No connection or session is kept between calls; the port is the client's only state.
 */
#include "NotaryClient.h"

#include "SimEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QUrl>

#include <httplib.h>

namespace {

const char *const loopbackHost = "127.0.0.1";
const int connectTimeoutSeconds = 5;
const int transferTimeoutSeconds = 120;
const int networkErrorCode = -1004;
const int networkExitStatus = 1;
const int httpOk = 200;
const int httpNotFound = 404;
const int httpUnavailable = 503;

// One failure for a missing port, a failed transfer and HTTP 503, so callers see the same error in
// all three cases.
NotaryFailure networkFailure()
{
    return {NotaryFailure::Kind::Network, networkExitStatus, networkErrorCode,
        QStringLiteral("Error Domain=NSURLErrorDomain Code=-1004 \"Could not connect to the server.\"")};
}

httplib::Headers headersFor(const NotaryCredentials &credentials)
{
    httplib::Headers headers{{"X-Notary-Apple-ID", credentials.appleID.toStdString()},
        {"X-Notary-Password", credentials.password.toStdString()}};
    // The header is left out, rather than sent empty, when no provider was chosen.
    if (!credentials.provider.isEmpty())
        headers.emplace("X-Notary-Provider", credentials.provider.toStdString());
    return headers;
}

NotaryFailure failureFrom(int httpStatus, const QJsonObject &body)
{
    // 503 stands for a service that is down, so its body is ignored.
    if (httpStatus == httpUnavailable)
        return networkFailure();
    NotaryFailure failure;
    failure.kind = httpStatus == httpNotFound ? NotaryFailure::Kind::NotFound : NotaryFailure::Kind::Service;
    // The body may lack these fields or not be JSON at all; the defaults then are exit status 1,
    // code 0 and the message made below.
    failure.exitStatus = body.value(QStringLiteral("exitStatus")).toInt(1);
    failure.code = body.value(QStringLiteral("code")).toInt();
    failure.message = body.value(QStringLiteral("message")).toString();
    if (failure.message.isEmpty())
        failure.message =
            QStringLiteral("The notary service answered HTTP status %1 without a message.").arg(httpStatus);
    return failure;
}

NotaryReply replyFrom(const httplib::Result &result)
{
    NotaryReply reply;
    // No HTTP response came back, for example because the connection was refused or timed out.
    if (!result) {
        reply.failure = networkFailure();
        return reply;
    }
    const QByteArray bytes = QByteArray::fromStdString(result->body);
    // Text that is not a JSON object becomes an empty object. With status 200 the reply still
    // counts as ok, so callers must expect missing keys.
    const QJsonObject body = QJsonDocument::fromJson(bytes).object();
    if (result->status == httpOk)
        reply.body = body;
    else
        reply.failure = failureFrom(result->status, body);
    return reply;
}

using QueryItems = QList<std::pair<QString, QString>>;

// Every name and value percent-encoded whole, so "?", "&", "#", "%", "+", spaces and non-ASCII
// letters in a file name reach the service as they are.
std::string queryPath(const QString &path, const QueryItems &query = {})
{
    // The path is taken as it is: parts that come from input must be encoded by the caller. A
    // query gives, for example, "/uploads?primaryBundleId=com.example.app&filename=My%20App.zip".
    QByteArray text = path.toUtf8();
    for (qsizetype i = 0; i < query.size(); ++i)
        text += (i == 0 ? '?' : '&') + QUrl::toPercentEncoding(query.at(i).first) + '='
            + QUrl::toPercentEncoding(query.at(i).second);
    return text.toStdString();
}

// Applies the same timeouts to every request: a short one for connecting, a long one for moving
// large uploads.
class Connection final {
public:
    explicit Connection(int port)
        : m_client(loopbackHost, port)
    {
        m_client.set_connection_timeout(connectTimeoutSeconds, 0);
        m_client.set_read_timeout(transferTimeoutSeconds, 0);
        m_client.set_write_timeout(transferTimeoutSeconds, 0);
        // Encoding again would turn "%20" into "%2520".
        m_client.set_url_encode(false); // queryPath encodes
    }
    httplib::Client &client() { return m_client; }

private:
    httplib::Client m_client;
};

} // namespace

NotaryClient::NotaryClient(int port)
    : m_port(port)
{
}

NotaryClient NotaryClient::fromState()
{
    const QString path = SimEnvironment::serviceInfoPath();
    QFile file(path);
    // Port 0 marks a client without a service. The request methods test for it and answer with a
    // network failure instead of connecting.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return NotaryClient(0);
    const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
    // A broken record or a missing port also gives 0.
    return NotaryClient(info.value(QStringLiteral("port")).toInt());
}

bool NotaryClient::isHealthy() const
{
    if (m_port <= 0)
        return false;
    Connection connection(m_port);
    const httplib::Result result = connection.client().Get("/health");
    return result && result->status == httpOk;
}

NotaryReply NotaryClient::upload(
    const NotaryCredentials &credentials, const QString &filePath, const QString &primaryBundleId) const
{
    if (m_port <= 0)
        return {networkFailure(), {}};
    QFile file(filePath);
    // A file that cannot be opened is reported as a Service failure, since the network is not at
    // fault.
    if (!file.open(QIODevice::ReadOnly))
        return {NotaryFailure{NotaryFailure::Kind::Service, 1, 0,
                    QStringLiteral("Could not read '%1': %2").arg(filePath, file.errorString())},
            {}};
    const QByteArray bytes = file.readAll();
    // Only the last path component is sent: "/tmp/out/App.zip" becomes "App.zip".
    const QueryItems query{{QStringLiteral("primaryBundleId"), primaryBundleId},
        {QStringLiteral("filename"), filePath.section(QLatin1Char('/'), -1)}};
    Connection connection(m_port);
    return replyFrom(connection.client().Post(queryPath(QStringLiteral("/uploads"), query),
        headersFor(credentials), bytes.constData(), size_t(bytes.size()), "application/octet-stream"));
}

NotaryReply NotaryClient::info(const NotaryCredentials &credentials, const QString &requestUUID) const
{
    if (m_port <= 0)
        return {networkFailure(), {}};
    Connection connection(m_port);
    // Encoding turns a "/" in the UUID into "%2F", so the value stays one path segment.
    const QString path =
        QStringLiteral("/requests/") + QString::fromLatin1(QUrl::toPercentEncoding(requestUUID));
    return replyFrom(connection.client().Get(queryPath(path), headersFor(credentials)));
}

NotaryReply NotaryClient::history(const NotaryCredentials &credentials, int page) const
{
    if (m_port <= 0)
        return {networkFailure(), {}};
    const QueryItems query{{QStringLiteral("page"), QString::number(page)}};
    Connection connection(m_port);
    return replyFrom(
        connection.client().Get(queryPath(QStringLiteral("/history"), query), headersFor(credentials)));
}

NotaryReply NotaryClient::providers(const NotaryCredentials &credentials) const
{
    if (m_port <= 0)
        return {networkFailure(), {}};
    Connection connection(m_port);
    return replyFrom(connection.client().Get("/providers", headersFor(credentials)));
}

// Sends no credential headers, and neither does ticket.
NotaryReply NotaryClient::log(const QString &requestUUID) const
{
    if (m_port <= 0)
        return {networkFailure(), {}};
    Connection connection(m_port);
    const QString path =
        QStringLiteral("/logs/%1.json").arg(QString::fromLatin1(QUrl::toPercentEncoding(requestUUID)));
    return replyFrom(connection.client().Get(queryPath(path)));
}

NotaryReply NotaryClient::ticket(const QString &cdhash) const
{
    if (m_port <= 0)
        return {networkFailure(), {}};
    Connection connection(m_port);
    // The hash is used in the case given; fetchTicket lowers it first.
    const QString path = QStringLiteral("/tickets/") + QString::fromLatin1(QUrl::toPercentEncoding(cdhash));
    return replyFrom(connection.client().Get(queryPath(path)));
}

QString NotaryClient::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}
