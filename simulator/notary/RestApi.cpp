/*
 * Answers the submission routes of the REST API from the shared request store. route() wraps each
 * handler in admit(), which checks the scenario, then its planned faults, then the bearer token,
 * and only then calls the handler with a Call holding request, response, scenario and key.
 * Creating a submission stores a record with fresh upload credentials; the other handlers read
 * records, limited to the team of the caller's key. A helper that returns nothing has already sent
 * the error answer, so its caller just returns.
 */
#include "RestApi.h"

#include "ApiAuthorization.h"
#include "HttpReplies.h"
#include "RestFaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <httplib.h>

using HttpReplies::note;
using HttpReplies::sendApiError;
using HttpReplies::sendJson;

namespace {

const int httpBadRequest = 400;
const int httpNotFound = 404;
const int httpInternalError = 500;
const int httpUnavailable = 503;
const int historyLimit = 100;
const QString uploadBucket = QStringLiteral("notary-submissions-prod");
const QString objectPrefix = QStringLiteral("prod/");
const int accessKeyLength = 16;
const int secretKeyLength = 40;
const int sessionTokenLength = 256;

QString randomText(int length, const QString &alphabet)
{
    QString text;
    text.reserve(length);
    // bounded(n) yields 0 to n - 1, so the index stays inside the alphabet.
    for (int i = 0; i < length; ++i)
        text.append(alphabet.at(QRandomGenerator::system()->bounded(int(alphabet.size()))));
    return text;
}

UploadGrant freshGrant(const QString &uuid, const Scenario &scenario, const QDateTime &now)
{
    const QString capitals = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    const QString base64 = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    UploadGrant grant;
    // The prefix comes on top of the random part: 4 + 16 gives a key id of 20 characters.
    grant.accessKeyId = QStringLiteral("ASIA") + randomText(accessKeyLength, capitals);
    grant.secretAccessKey = randomText(secretKeyLength, base64);
    grant.sessionToken = randomText(sessionTokenLength, base64);
    grant.bucket = uploadBucket;
    // The object name ends in the submission's uuid, which ties an upload to its record; the uuid
    // must therefore exist before the grant.
    grant.object = objectPrefix + uuid;
    // Multiplied before the cast, so that a fraction of a second in the lifetime is not lost: 1.5
    // becomes 1500 ms.
    grant.expires = now.addMSecs(qint64(scenario.uploadCredentialsLifetimeSeconds * 1000));
    return grant;
}

QJsonObject document(const QJsonValue &data)
{
    return QJsonObject{{"data", data}, {"meta", QJsonObject()}};
}

QJsonObject submissionJson(const RequestRecord &record)
{
    // toUTC() makes the date text end in Z. The grant is left out, so the list and status answers
    // do not carry the upload credentials.
    return QJsonObject{{"type", "submissions"}, {"id", record.uuid},
        {"attributes",
            QJsonObject{{"createdDate", record.uploadDate.toUTC().toString(Qt::ISODateWithMs)},
                {"name", record.filename}, {"status", record.restStatus()}}}};
}

void sendInvalidParameter(httplib::Response &response, const QString &detail)
{
    sendApiError(response, httpBadRequest, QStringLiteral("PARAMETER_ERROR.INVALID"),
        QStringLiteral("A parameter has an invalid value"), detail);
}

bool isSha256Hex(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

RestApi::RestApi(const ServiceContext &context)
    : m_context(context)
{
}

void RestApi::route(httplib::Server &server)
{
    const auto admitted = [this](const char *route, Handler handler) {
        // The lambda stays in the server and keeps this, so the RestApi must outlive the server's
        // use of its routes. It keeps route as a bare pointer, which is fine for string literals.
        // These short names are also what the scenario's faults are matched against.
        return [this, route, handler](const httplib::Request &request, httplib::Response &response) {
            admit(QLatin1String(route), handler, request, response);
        };
    };
    server.Post("/notary/v2/submissions", admitted("create", &RestApi::createSubmission));
    server.Get("/notary/v2/submissions", admitted("list", &RestApi::submissions));
    // The group takes one path segment and becomes matches[1]. It excludes slashes, so a path
    // ending in /logs does not fall to this route.
    server.Get(R"(/notary/v2/submissions/([^/]+))", admitted("submission", &RestApi::submission));
    server.Get(R"(/notary/v2/submissions/([^/]+)/logs)", admitted("logs", &RestApi::submissionLog));
}

void RestApi::admit(
    const QString &route, Handler handler, const httplib::Request &request, httplib::Response &response)
{
    // Fetched once per request and passed on in the Call, so that all steps of one request see the
    // same scenario.
    const Result<Scenario> scenario = Scenario::inForce();
    if (!scenario) {
        sendApiError(response, httpInternalError, QStringLiteral("UNEXPECTED_ERROR"),
            QStringLiteral("An unexpected error occurred."), Scenario::unusable(scenario.error()));
        return;
    }
    if (scenario->serviceDown) {
        sendApiError(response, httpUnavailable, QStringLiteral("SERVICE_UNAVAILABLE"),
            QStringLiteral("The service is unavailable."), QStringLiteral("The service is down."));
        return;
    }
    // Comes before the key check, so a request with a bad token also uses up one of the planned
    // faults.
    if (RestFaults::answerBurst(route, scenario.value(), response))
        return;
    const std::variant<ApiKey, QString> key =
        authorizeBearer(QByteArray::fromStdString(request.get_header_value("Authorization")),
            scenario.value(), m_context.keysFolder, QDateTime::currentDateTimeUtc());
    // The variant holds either the key or the reason for refusing it. The reason goes to the note
    // only; the client gets the 401 without it.
    if (const QString *refusal = std::get_if<QString>(&key)) {
        note(
            QStringLiteral("%1 %2: 401, %3")
                .arg(QString::fromStdString(request.method), QString::fromStdString(request.path), *refusal));
        HttpReplies::sendNotAuthorized(response);
        return;
    }
    (this->*handler)(Call{request, response, scenario.value(), std::get<ApiKey>(key)});
}

void RestApi::createSubmission(const Call &call)
{
    QJsonParseError parseError;
    const QJsonDocument body =
        QJsonDocument::fromJson(QByteArray::fromStdString(call.request.body), &parseError);
    // A body that does not parse, or is an array, gives an empty object here, so the two lookups
    // below are harmless before isObject() is tested.
    const QJsonObject attributes = body.object();
    const QString name = attributes.value(QStringLiteral("submissionName")).toString();
    const QString sha256 = attributes.value(QStringLiteral("sha256")).toString();
    if (!body.isObject()) {
        sendInvalidParameter(call.response, QStringLiteral("The body is not a JSON object."));
        return;
    }
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        sendInvalidParameter(call.response, QStringLiteral("'submissionName' must be a file name."));
        return;
    }
    // Checks the form only. The value is not put in the draft; the record gets its sha256 from
    // completeUpload().
    if (!isSha256Hex(sha256)) {
        sendInvalidParameter(call.response, QStringLiteral("'sha256' must be the file's SHA-256 in hex."));
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    RequestRecord draft;
    // Made here and not by the store, because the grant below names it.
    draft.uuid = RequestStore::newUuid();
    draft.issuerID = call.key.issuerID;
    draft.teamID = call.key.team;
    draft.filename = name;
    draft.uploadDate = now;
    draft.grant = freshGrant(draft.uuid, call.scenario, now);
    QString error;
    const std::optional<RequestRecord> record = m_context.store.addSubmission(draft, &error);
    if (!record) {
        sendApiError(call.response, httpInternalError, QStringLiteral("UNEXPECTED_ERROR"),
            QStringLiteral("An unexpected error occurred."), error);
        return;
    }
    note(QStringLiteral("submission %1: %2, waiting for its upload").arg(record->uuid, record->filename));
    // The grant is present: it was set on the draft above, and the store returns that draft with
    // its other fields filled in.
    const UploadGrant &grant = *record->grant;
    sendJson(call.response,
        document(QJsonObject{{"type", "newSubmissions"}, {"id", record->uuid},
            {"attributes",
                QJsonObject{{"awsAccessKeyId", grant.accessKeyId},
                    {"awsSecretAccessKey", grant.secretAccessKey}, {"awsSessionToken", grant.sessionToken},
                    {"bucket", grant.bucket}, {"object", grant.object}}}}));
}

void RestApi::submissions(const Call &call)
{
    QJsonArray items;
    // The history is already sorted newest first, so mid() drops the oldest: of 130 submissions
    // the last 30 are left out. A shorter list comes back whole.
    for (const RequestRecord &record : m_context.store.historyOfTeam(call.key.team).mid(0, historyLimit))
        items.append(submissionJson(record));
    sendJson(call.response, document(items));
}

std::optional<RequestRecord> RestApi::teamSubmission(const Call &call) const
{
    const QString id = QString::fromStdString(call.request.matches[1]);
    std::optional<RequestRecord> record = m_context.store.find(id);
    // A submission of another team gets the same 404 as an unknown id, so the answer does not
    // reveal that it exists.
    if (record && record->teamID == call.key.team)
        return record;
    sendApiError(call.response, httpNotFound, QStringLiteral("NOT_FOUND"),
        QStringLiteral("The specified resource does not exist"),
        QStringLiteral("There is no resource of type 'submissions' with id '%1'").arg(id));
    return std::nullopt;
}

void RestApi::submission(const Call &call)
{
    const QString id = QString::fromStdString(call.request.matches[1]);
    // Asked before the store is, so even a stored submission can be reported as missing at first.
    // The text matches that of teamSubmission(), which makes the two cases look alike to the
    // client. The log route does not take this step.
    if (RestFaults::isFreshlyUnknown(id, call.scenario)) {
        sendApiError(call.response, httpNotFound, QStringLiteral("NOT_FOUND"),
            QStringLiteral("The specified resource does not exist"),
            QStringLiteral("There is no resource of type 'submissions' with id '%1'").arg(id));
        return;
    }
    if (const std::optional<RequestRecord> record = teamSubmission(call))
        sendJson(call.response, document(submissionJson(*record)));
}

void RestApi::submissionLog(const Call &call)
{
    const std::optional<RequestRecord> record = teamSubmission(call);
    if (!record)
        return;
    // Tested before an address is made, because the store returns no log for an unjudged request.
    if (!record->isJudged()) {
        sendApiError(call.response, httpNotFound, QStringLiteral("NOT_FOUND"),
            QStringLiteral("The specified resource does not exist"),
            QStringLiteral("The submission '%1' has no log until it has been processed.").arg(record->uuid));
        return;
    }
    // The lifetime is passed with the current time on each call, so asking again gives an address
    // whose time starts anew. The cast drops any fraction of a second.
    const QString url = m_context.logUrls.make(m_context.baseUrl(), record->uuid,
        qint64(call.scenario.logUrlLifetimeSeconds), QDateTime::currentDateTimeUtc());
    sendJson(call.response,
        document(QJsonObject{{"type", "submissionsLog"}, {"id", record->uuid},
            {"attributes", QJsonObject{{"developerLogUrl", url}}}}));
}
