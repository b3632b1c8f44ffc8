/*
 * Turns each call on the notary service into one HTTP request, and its answer into a value or a
 * Failure. The API calls go through call(), which makes a token, sends the request and lets
 * failureOf() judge the status; a static reader then checks the JSON body and picks out the
 * fields. upload() goes another way: objectAddress() checks the bucket and object that
 * createSubmission() brought back, and the PUT is signed with that submission's credentials
 * instead of the token. createSubmission() therefore has to come before upload().
 */
#include "notary/NotaryApi.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

using Failure = NotaryApi::Failure;

constexpr int httpUnauthorized = 401;
constexpr int httpForbidden = 403;
constexpr int httpNotFound = 404;
constexpr int httpTooManyRequests = 429;
constexpr int httpServerErrors = 500;
const QByteArray jsonType("application/json");

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Expects a status that isSuccess() has turned down. Whatever has no case of its own is split at
// 500: 503 becomes Server, while 400, 409 or a redirect such as 302 becomes Refused.
Failure::Kind kindOfStatus(int status)
{
    switch (status) {
    case httpUnauthorized:
        return Failure::Kind::Unauthorized;
    case httpForbidden:
        return Failure::Kind::Forbidden;
    case httpNotFound:
        return Failure::Kind::NotFound;
    case httpTooManyRequests:
        return Failure::Kind::RateLimited;
    default:
        return status >= httpServerErrors ? Failure::Kind::Server : Failure::Kind::Refused;
    }
}

// Seconds, or an HTTP date.
std::optional<std::chrono::seconds> retryAfterOf(const QByteArray &value, const QDateTime &now)
{
    bool number = false;
    const qint64 seconds = value.trimmed().toLongLong(&number);
    if (number)
        return std::chrono::seconds(std::max<qint64>(seconds, 0));
    // HTTP's IMF-fixdate, "Wed, 21 Oct 2015 07:28:00 GMT" (always GMT, English names).
    QDateTime date = QLocale::c().toDateTime(
        QString::fromLatin1(value.trimmed()), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // The quoted 'GMT' in the format is plain text to the parser, so the date comes out in local
    // time. This keeps the clock reading and declares it UTC; without it the wait would be off by
    // the machine's offset from UTC.
    date.setTimeSpec(Qt::UTC);
    if (!date.isValid())
        return std::nullopt;
    // A date 30 seconds ahead of now gives 30; one already past gives 0, not a negative wait.
    return std::chrono::seconds(std::max<qint64>(now.secsTo(date), 0));
}

// App Store Connect's {"errors": [{"code", "title", "detail"}]}.
std::optional<std::pair<QString, QString>> apiError(const QByteArray &body)
{
    // A body that is not JSON, or has no such array, ends as an empty array through Qt's null
    // values, so no separate parse check is needed.
    const QJsonArray errors =
        QJsonDocument::fromJson(body).object().value(QStringLiteral("errors")).toArray();
    if (errors.isEmpty())
        return std::nullopt;
    const QJsonObject first = errors.first().toObject();
    QString text = first.value(QStringLiteral("title")).toString();
    const QString detail = first.value(QStringLiteral("detail")).toString();
    // The two-argument arg() fills both places in one pass, so a "%2" inside the service's title
    // is not taken for a placeholder.
    if (!detail.isEmpty())
        text = text.isEmpty() ? detail : QStringLiteral("%1 %2").arg(text, detail);
    return std::pair{first.value(QStringLiteral("code")).toString(), text};
}

// S3's <Error><Code>..</Code><Message>..</Message></Error>.
std::optional<std::pair<QString, QString>> s3Error(const QByteArray &body)
{
    QXmlStreamReader xml(body);
    QString code;
    QString message;
    // A parse error also makes atEnd() true, so a JSON or HTML body ends the loop rather than
    // hanging it. Elements are matched at whatever depth they stand, and values read before an
    // error are kept.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("Code"))
            code = xml.readElementText();
        else if (xml.name() == QLatin1String("Message"))
            message = xml.readElementText();
    }
    if (code.isEmpty())
        return std::nullopt;
    return std::pair{code, message};
}

Failure unreadable(const QString &what)
{
    // Status 0 here does not mean that no answer came: the text found unusable was the service's
    // own, which is why maybeReceived is true.
    return Failure{Failure::Kind::Unreadable, 0, {}, what, {}, true};
}

// A fault means there is no HTTP answer to judge. Cancellation is kept apart from the other
// faults, and maybeReceived is passed on so that the caller can tell whether repeating the request
// might do its work twice.
Failure faultFailure(const HttpExchange::Fault &fault)
{
    const Failure::Kind kind = fault.kind == HttpExchange::Fault::Kind::Cancelled ? Failure::Kind::Cancelled
                                                                                  : Failure::Kind::Network;
    return Failure{kind, 0, {}, fault.text, {}, fault.maybeReceived};
}

// Missing or non-string fields become empty strings instead of an error; a caller that depends on
// a field must check it, as submissionIn() does with the status.
NotaryApi::Submission submissionOf(const QJsonObject &data)
{
    const QJsonObject attributes = data.value(QStringLiteral("attributes")).toObject();
    return {data.value(QStringLiteral("id")).toString(), attributes.value(QStringLiteral("name")).toString(),
        attributes.value(QStringLiteral("createdDate")).toString(),
        attributes.value(QStringLiteral("status")).toString()};
}

// S3's rules for bucket names: the name becomes part of a host name.
bool isBucketName(const QString &bucket)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$"));
    // The pattern's middle part lets dots repeat, so "a..b" would match it; the second test
    // refuses it because it would leave an empty label in the host name.
    return pattern.match(bucket).hasMatch() && !bucket.contains(QLatin1String(".."));
}

// The object key as a path: each segment encoded; none empty, "." or "..".
std::optional<QByteArray> encodedObjectPath(const QString &object)
{
    QList<QByteArray> segments;
    for (const QString &segment : object.split(QLatin1Char('/'))) {
        // Percent-encoding leaves dots alone, so "." and ".." would survive it and be resolved as
        // steps in the path, naming another object. The split keeps empty parts, so an empty key
        // and a leading, doubled or trailing slash are refused here too.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::nullopt;
        // Encoding each segment by itself keeps the separators: "a b/c+d" becomes "a%20b/c%2Bd".
        segments.append(segment.toUtf8().toPercentEncoding());
    }
    return segments.join('/');
}

} // namespace

NotaryApi::NotaryApi(Endpoints endpoints, Limits limits, NotaryToken::Signer signer,
    std::function<bool()> cancelled, std::function<QDateTime()> now)
    : m_endpoints(std::move(endpoints))
    , m_limits(limits)
    , m_signer(std::move(signer))
    , m_cancelled(std::move(cancelled))
    , m_now(now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); })
{
}

std::optional<Failure> NotaryApi::failureOf(const HttpExchange::Answer &answer)
{
    if (isSuccess(answer.status))
        return std::nullopt;
    Failure failure{kindOfStatus(answer.status), answer.status, {}, {}, {}, true};
    // JSON is preferred and S3's XML is the fallback, though both parsers run, since value_or()
    // evaluates its argument. An error entry with neither code nor text counts as none, so the
    // general text below is used.
    if (const auto error =
            apiError(answer.body).value_or(s3Error(answer.body).value_or(std::pair<QString, QString>()));
        !error.first.isEmpty() || !error.second.isEmpty()) {
        failure.code = error.first;
        failure.text = error.second;
    }
    if (failure.text.isEmpty())
        failure.text = QStringLiteral("The service answered HTTP status %1.").arg(answer.status);
    // Being static, this function has no m_now and measures a date against the system clock; a
    // plain number of seconds does not depend on it.
    if (answer.headers.contains("retry-after"))
        failure.retryAfter =
            retryAfterOf(answer.headers.value("retry-after"), QDateTime::currentDateTimeUtc());
    return failure;
}

::Result<QUrl> NotaryApi::objectAddress(
    const Endpoints &endpoints, const QString &bucket, const QString &object)
{
    // Bucket and object come from the service's answer and decide where the file is sent, so both
    // are checked before an address is built from them.
    const std::optional<QByteArray> path = encodedObjectPath(object);
    if (!isBucketName(bucket) || !path)
        return ::Result<QUrl>::failure(
            QStringLiteral("The service named an upload place that cannot be used."));
    QUrl address;
    if (endpoints.upload) {
        // Resolving keeps the base's path only up to its last slash: BASE/x/ with bucket b and
        // object k gives BASE/x/b/k, but without the ending slash the x would be lost.
        address = endpoints.upload->resolved(QUrl(QString::fromLatin1(bucket.toLatin1() + '/' + *path)));
    } else {
        address.setScheme(QStringLiteral("https"));
        address.setHost(bucket + QLatin1Char('.') + appleUploadHost);
        // The path is already encoded. StrictMode takes it as it is, where the default mode would
        // encode its percent signs again and turn "%20" into "%2520".
        address.setPath(QLatin1Char('/') + QString::fromLatin1(*path), QUrl::StrictMode);
    }
    return address;
}

// The common way of the JSON calls. An answer is returned just for a 2xx status, so callers can go
// straight to reading its body.
NotaryApi::Result<HttpExchange::Answer> NotaryApi::call(
    const QByteArray &method, const QString &path, const QByteArray &body) const
{
    // Nothing has been sent when the token cannot be made, hence maybeReceived is false in that
    // failure.
    const ::Result<QByteArray> token = NotaryToken::make(m_signer, m_now().toSecsSinceEpoch());
    if (!token)
        return Failure{Failure::Kind::Unsigned, 0, {}, token.error(), {}, false};
    HttpExchange::Request request;
    request.method = method;
    // The path must be relative, without a leading slash, or resolving would drop the path of the
    // API's base address.
    request.url = m_endpoints.api.resolved(QUrl(path));
    request.headers = {{"Authorization", "Bearer " + *token}, {"Accept", jsonType}};
    if (!body.isEmpty())
        request.headers.append(S3Signature::Header("Content-Type", jsonType));
    request.body = body;
    request.transferTimeout = m_limits.requestTimeout;
    const HttpExchange::Outcome outcome = HttpExchange::send(request, m_cancelled);
    if (!outcome)
        return faultFailure(outcome.error());
    if (std::optional<Failure> failure = failureOf(*outcome))
        return *failure;
    return *outcome;
}

// The check shared by the readers of a single submission: "data" must be an object with a string
// "id". The id may still be empty.
NotaryApi::Result<QJsonObject> NotaryApi::dataObject(const QByteArray &body)
{
    const QJsonValue data = QJsonDocument::fromJson(body).object().value(QStringLiteral("data"));
    if (!data.isObject() || !data.toObject().value(QStringLiteral("id")).isString())
        return unreadable(QStringLiteral("The service's answer has no data in it."));
    return data.toObject();
}

NotaryApi::Result<NotaryApi::NewSubmission> NotaryApi::newSubmissionIn(const QByteArray &body)
{
    const Result<QJsonObject> data = dataObject(body);
    if (!data)
        return data.error();
    const QJsonObject attributes = data->value(QStringLiteral("attributes")).toObject();
    const auto field = [&attributes](
                           const char *name) { return attributes.value(QLatin1String(name)).toString(); };
    // The three credentials are filled by position, so their order has to follow the members of
    // S3Signature::Credentials.
    NewSubmission created{data->value(QStringLiteral("id")).toString(),
        {field("awsAccessKeyId").toLatin1(), field("awsSecretAccessKey").toLatin1(),
            field("awsSessionToken").toLatin1()},
        field("bucket"), field("object")};
    // The session token is left out of this check because S3Signature allows it to be empty;
    // without any of the other four the upload could not be signed or addressed.
    if (created.upload.accessKeyID.isEmpty() || created.upload.secretAccessKey.isEmpty()
        || created.bucket.isEmpty() || created.object.isEmpty())
        return unreadable(QStringLiteral("The service's answer has no upload credentials in it."));
    return created;
}

NotaryApi::Result<NotaryApi::Submission> NotaryApi::submissionIn(const QByteArray &body)
{
    const Result<QJsonObject> data = dataObject(body);
    if (!data)
        return data.error();
    Submission found = submissionOf(*data);
    if (found.status.isEmpty())
        return unreadable(QStringLiteral("The service's answer has no status in it."));
    return found;
}

NotaryApi::Result<QUrl> NotaryApi::logAddressIn(const QByteArray &body)
{
    const Result<QJsonObject> data = dataObject(body);
    if (!data)
        return data.error();
    const QUrl address(data->value(QStringLiteral("attributes"))
                           .toObject()
                           .value(QStringLiteral("developerLogUrl"))
                           .toString(),
        QUrl::StrictMode);
    // A missing field gives an empty address, which is not valid, and an address without a scheme
    // could not be fetched. The error text does not quote the address, since whoever holds it can
    // read the log.
    if (!address.isValid() || address.isRelative())
        return unreadable(QStringLiteral("The service's answer has no log address in it."));
    return address;
}

NotaryApi::Result<QList<NotaryApi::Submission>> NotaryApi::submissionsIn(const QByteArray &body)
{
    const QJsonValue data = QJsonDocument::fromJson(body).object().value(QStringLiteral("data"));
    if (!data.isArray())
        return unreadable(QStringLiteral("The service's answer has no list of submissions in it."));
    QList<Submission> list;
    // Entries are not checked one by one: an incomplete one stays in the list with empty fields,
    // and an empty array is a valid, empty answer.
    for (const QJsonValue item : data.toArray())
        list.append(submissionOf(item.toObject()));
    return list;
}

NotaryApi::Result<NotaryApi::NewSubmission> NotaryApi::createSubmission(
    const QString &name, const QByteArray &sha256Hex) const
{
    const QJsonObject body{{QStringLiteral("submissionName"), name},
        {QStringLiteral("sha256"), QString::fromLatin1(sha256Hex)},
        {QStringLiteral("notifications"), QJsonArray()}};
    const Result<HttpExchange::Answer> answer =
        call("POST", QStringLiteral("submissions"), QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!answer)
        return answer.error();
    return newSubmissionIn(answer->body);
}

NotaryApi::Result<NotaryApi::Submission> NotaryApi::submission(const QString &id) const
{
    const Result<HttpExchange::Answer> answer =
        call("GET", QStringLiteral("submissions/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
    if (!answer)
        return answer.error();
    return submissionIn(answer->body);
}

NotaryApi::Result<QUrl> NotaryApi::developerLogAddress(const QString &id) const
{
    const Result<HttpExchange::Answer> answer = call(
        "GET", QStringLiteral("submissions/%1/logs").arg(QString::fromLatin1(QUrl::toPercentEncoding(id))));
    if (!answer)
        return answer.error();
    return logAddressIn(answer->body);
}

NotaryApi::Result<QList<NotaryApi::Submission>> NotaryApi::submissions() const
{
    const Result<HttpExchange::Answer> answer = call("GET", QStringLiteral("submissions"));
    if (!answer)
        return answer.error();
    return submissionsIn(answer->body);
}

// sha256Hex has to be the hash of the file as it is now: it is signed as the payload hash, and S3
// refuses a body that does not match. The value is true on success; every other end is a Failure.
NotaryApi::Result<bool> NotaryApi::upload(
    const NewSubmission &submission, const QString &file, const QByteArray &sha256Hex) const
{
    const ::Result<QUrl> address = objectAddress(m_endpoints, submission.bucket, submission.object);
    if (!address)
        return unreadable(address.error());
    QFile body(file);
    // Opened before signing, so an unreadable file costs no request; maybeReceived is false
    // because nothing was sent.
    if (!body.open(QIODevice::ReadOnly))
        return Failure{Failure::Kind::Refused, 0, {},
            QStringLiteral("'%1' could not be read: %2").arg(file, body.errorString()), {}, false};
    HttpExchange::Request request;
    request.method = "PUT";
    request.url = *address;
    request.headers = S3Signature::putObjectHeaders(*address, submission.upload, sha256Hex, m_now());
    // Added after signing, so the signature does not cover it.
    request.headers.append(S3Signature::Header("Content-Type", "application/octet-stream"));
    // The request borrows the file; it must stay open until send() returns, which holds because
    // send() blocks and body outlives it.
    request.bodyDevice = &body;
    request.transferTimeout = m_limits.uploadStallTimeout;
    const HttpExchange::Outcome outcome = HttpExchange::send(request, m_cancelled);
    if (!outcome)
        return faultFailure(outcome.error());
    if (std::optional<Failure> failure = failureOf(*outcome))
        return *failure;
    return true;
}
