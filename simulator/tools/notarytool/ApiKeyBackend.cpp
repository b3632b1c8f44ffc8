/*
 * Serves the notary requests over HTTP to a service on the loopback address, whose port is read
 * from the simulator's service information file. JSON calls go through one path that signs a
 * token, sends the request and turns a refusal into a BackendFailure. Submitting takes two steps:
 * the submission is created first, and the reply's attributes then supply the bucket, object and
 * temporary credentials for the upload. A log also takes two, as the first reply only names the
 * address to download from. Status 0 stands for a request that got no HTTP answer.
 */
#include "ApiKeyBackend.h"

#include "ApiToken.h"
#include "SigV4.h"
#include "SimEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <httplib.h>

namespace {

const char *const loopbackHost = "127.0.0.1";
const int connectTimeoutSeconds = 5;
// Much longer than the connection timeout, because an upload sends the whole file in one request.
const int transferTimeoutSeconds = 120;
// Twenty minutes, the usual upper limit App Store Connect sets for a token's lifetime.
const int tokenLifetimeSeconds = 1200;
const int httpOk = 200;
const int httpCreated = 201;
const int httpUnauthorized = 401;
const QString apiBase = QStringLiteral("/notary/v2/");
const QString bucketBase = QStringLiteral("/s3/");

// A missing file, invalid JSON or an absent port all give 0, which request() treats as no
// connection.
int servicePort()
{
    QFile file(SimEnvironment::serviceInfoPath());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("port")).toInt();
}

void configure(httplib::Client &client)
{
    client.set_connection_timeout(connectTimeoutSeconds, 0);
    client.set_read_timeout(transferTimeoutSeconds, 0);
    client.set_write_timeout(transferTimeoutSeconds, 0);
}

// App Store Connect's error document: {"errors": [{"status", "code", "title", "detail"}]}.
BackendFailure failureOf(int status, const QByteArray &body)
{
    // Status 0 comes from a default Answer, so there is no body to take a message from.
    if (status == 0)
        return {0, QStringLiteral("Could not connect to the server.")};
    // Only the first error is reported. Missing members turn into empty values along the chain, so
    // a body of another shape needs no check of its own.
    const QJsonObject error =
        QJsonDocument::fromJson(body).object().value(QStringLiteral("errors")).toArray().first().toObject();
    QString message = error.value(QStringLiteral("detail")).toString();
    if (message.isEmpty())
        message = error.value(QStringLiteral("title")).toString();
    // With neither detail nor title, the start of the raw body is shown, cut to 200 bytes so that
    // a long page does not flood the message.
    if (message.isEmpty())
        message = QString::fromUtf8(body.left(200)).trimmed();
    return {status, message};
}

// Takes one resource object, where the id stands beside the attributes and not among them. Absent
// members become empty strings.
SubmissionInfo infoOf(const QJsonObject &data)
{
    const QJsonObject attributes = data.value(QStringLiteral("attributes")).toObject();
    return {data.value(QStringLiteral("id")).toString(), attributes.value(QStringLiteral("name")).toString(),
        attributes.value(QStringLiteral("createdDate")).toString(),
        attributes.value(QStringLiteral("status")).toString()};
}

// Encodes a slash too, so an id "a/b" becomes "a%2Fb" and stays one path segment.
QString encoded(const QString &segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

} // namespace

// The port is read once here; a service that later moves to another port is not noticed by this
// object.
ApiKeyBackend::ApiKeyBackend(QByteArray privatePem, QString keyID, QString issuer)
    : m_privatePem(std::move(privatePem))
    , m_keyID(std::move(keyID))
    , m_issuer(std::move(issuer))
    , m_port(servicePort())
{
}

// Sends POST with a JSON body; any other method goes out as GET and its body is dropped.
ApiKeyBackend::Answer ApiKeyBackend::request(
    const QByteArray &method, const QString &path, const QByteArray &body) const
{
    if (m_port <= 0)
        return {};
    const Result<QByteArray> token = ApiToken::make(
        m_privatePem, m_keyID, m_issuer, QDateTime::currentSecsSinceEpoch(), tokenLifetimeSeconds);
    // A key that cannot sign is answered in the service's own error form, so failureOf() reports
    // it like a 401 from the server.
    if (!token)
        return {httpUnauthorized,
            QByteArray(R"({"errors":[{"status":"401","detail":"The private key cannot sign."}]})")};
    httplib::Client client(loopbackHost, m_port);
    configure(client);
    const httplib::Headers headers{{"Authorization", "Bearer " + token->toStdString()}};
    const std::string target = path.toStdString();
    const httplib::Result result = method == "POST"
        ? client.Post(target, headers, body.toStdString(), "application/json")
        : client.Get(target, headers);
    // The result is false when no response arrived at all; an HTTP error status still counts as a
    // result and is passed on below.
    if (!result)
        return {};
    return {result->status, QByteArray::fromStdString(result->body)};
}

BackendResult<QJsonObject> ApiKeyBackend::document(
    const QByteArray &method, const QString &path, const QByteArray &body) const
{
    const Answer answer = request(method, path, body);
    // Creating a submission may answer 201 where reads answer 200, so both count as success.
    if (answer.status != httpOk && answer.status != httpCreated)
        return failureOf(answer.status, answer.body);
    return QJsonDocument::fromJson(answer.body).object();
}

// Sends the bytes with one signed S3 PUT. The attributes come from the reply that created the
// submission, and sha256 must be the hex digest of these same bytes.
BackendResult<bool> ApiKeyBackend::upload(
    const QJsonObject &attributes, const QByteArray &bytes, const QByteArray &sha256) const
{
    const QString bucket = attributes.value(QStringLiteral("bucket")).toString();
    const QString object = attributes.value(QStringLiteral("object")).toString();
    QString path = bucketBase + encoded(bucket);
    // Splitting first keeps the object's slashes as separators: bucket "b" and object "x/my
    // app.zip" give "/s3/b/x/my%20app.zip".
    for (const QString &segment : object.split(QLatin1Char('/')))
        path += QLatin1Char('/') + encoded(segment);
    // One timestamp serves both the signature and the x-amz-date header; taking the time twice
    // could make them differ and the signature fail.
    const QByteArray date = SigV4::amzDate(QDateTime::currentDateTimeUtc());
    // The port belongs to the signed host, since an HTTP client names a non-default port in its
    // Host header.
    const QByteArray host = QByteArray(loopbackHost) + ':' + QByteArray::number(m_port);
    const QByteArray token = attributes.value(QStringLiteral("awsSessionToken")).toString().toUtf8();
    // The values signed here must equal those sent below, and the path is signed in the encoded
    // form in which it is requested.
    SigV4::Request signed_{"PUT", path.toUtf8(), {},
        {{"host", host}, {"x-amz-content-sha256", sha256}, {"x-amz-date", date},
            {"x-amz-security-token", token}},
        sha256};
    const QByteArray authorization =
        SigV4::authorization(signed_, attributes.value(QStringLiteral("awsAccessKeyId")).toString().toUtf8(),
            attributes.value(QStringLiteral("awsSecretAccessKey")).toString().toUtf8(), date);
    httplib::Client client(loopbackHost, m_port);
    configure(client);
    // Host is signed but not listed here, because the HTTP client adds that header itself.
    const httplib::Headers headers{{"x-amz-content-sha256", sha256.toStdString()},
        {"x-amz-date", date.toStdString()}, {"x-amz-security-token", token.toStdString()},
        {"Authorization", authorization.toStdString()}};
    const httplib::Result result = client.Put(
        path.toStdString(), headers, bytes.constData(), size_t(bytes.size()), "application/octet-stream");
    if (!result)
        return BackendFailure{0, QStringLiteral("Could not connect to the server.")};
    // S3 reports errors as XML, which failureOf() cannot read, so the start of the body is quoted
    // as it is.
    if (result->status != httpOk)
        return BackendFailure{result->status,
            QStringLiteral("The upload was refused: %1").arg(QString::fromStdString(result->body).left(200))};
    return true;
}

// The file is read whole, as its digest is needed before the upload, both to create the submission
// and to sign. The id is returned only after the upload succeeded. An unreadable file also gives
// status 0, told apart by its message.
BackendResult<QString> ApiKeyBackend::submit(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return BackendFailure{0, QStringLiteral("The file '%1' could not be read.").arg(file)};
    const QByteArray bytes = input.readAll();
    const QByteArray sha256 = SigV4::sha256Hex(bytes);
    const QJsonObject body{{"submissionName", QFileInfo(file).fileName()},
        {"sha256", QString::fromLatin1(sha256)}, {"notifications", QJsonArray()}};
    const BackendResult<QJsonObject> created = document(
        "POST", apiBase + QStringLiteral("submissions"), QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (const auto *failure = std::get_if<BackendFailure>(&created))
        return *failure;
    const QJsonObject data = std::get<QJsonObject>(created).value(QStringLiteral("data")).toObject();
    const BackendResult<bool> sent =
        upload(data.value(QStringLiteral("attributes")).toObject(), bytes, sha256);
    if (const auto *failure = std::get_if<BackendFailure>(&sent))
        return *failure;
    return data.value(QStringLiteral("id")).toString();
}

BackendResult<SubmissionInfo> ApiKeyBackend::info(const QString &id)
{
    const BackendResult<QJsonObject> answer =
        document("GET", apiBase + QStringLiteral("submissions/") + encoded(id));
    if (const auto *failure = std::get_if<BackendFailure>(&answer))
        return *failure;
    return infoOf(std::get<QJsonObject>(answer).value(QStringLiteral("data")).toObject());
}

BackendResult<QByteArray> ApiKeyBackend::log(const QString &id)
{
    const BackendResult<QJsonObject> answer =
        document("GET", apiBase + QStringLiteral("submissions/") + encoded(id) + QStringLiteral("/logs"));
    if (const auto *failure = std::get_if<BackendFailure>(&answer))
        return *failure;
    const QUrl address(std::get<QJsonObject>(answer)
                           .value(QStringLiteral("data"))
                           .toObject()
                           .value(QStringLiteral("attributes"))
                           .toObject()
                           .value(QStringLiteral("developerLogUrl"))
                           .toString());
    // Only the port of the log address is used, or the service's own port when it names none; the
    // host is always the loopback one.
    httplib::Client client(loopbackHost, address.port(m_port));
    configure(client);
    // Dropping scheme and authority leaves path and query, for example "/logs/a.json?x=1". The
    // query must stay, as no Authorization header is sent with this request.
    const httplib::Result result = client.Get(
        address.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString());
    if (!result)
        return BackendFailure{0, QStringLiteral("Could not connect to the server.")};
    if (result->status != httpOk)
        return BackendFailure{result->status, QStringLiteral("The submission log could not be downloaded.")};
    return QByteArray::fromStdString(result->body);
}

// Makes a single request and keeps the order in which the service lists the submissions.
BackendResult<QList<SubmissionInfo>> ApiKeyBackend::history()
{
    const BackendResult<QJsonObject> answer = document("GET", apiBase + QStringLiteral("submissions"));
    if (const auto *failure = std::get_if<BackendFailure>(&answer))
        return *failure;
    QList<SubmissionInfo> entries;
    for (const QJsonValue item : std::get<QJsonObject>(answer).value(QStringLiteral("data")).toArray())
        entries.append(infoOf(item.toObject()));
    return entries;
}
