/*
 * Turns the output and exit status of a finished notarytool run into a typed result or a
 * NotaryError. The submit, info, history and log readers share one path: replyOf looks for a JSON
 * object, the reader checks the field that answers its request, and withoutField words the error
 * when that field is lacking. Errors made from a run's text get their kind from kindOfText, which
 * matches phrases and HTTP statuses. Storing credentials is the exception and goes by the exit
 * status alone.
 */
#include "job/NotarytoolReplies.h"

#include "job/SubmissionTexts.h"
#include "job/ToolErrorText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QRegularExpression>

namespace NotarytoolReplies {

namespace {

constexpr int unauthorizedStatus = 401;
constexpr int forbiddenStatus = 403;
constexpr int notFoundStatus = 404;
constexpr int tooManyRequestsStatus = 429;
constexpr int firstServerStatus = 500;
// An unreadable reply is quoted in the log up to this many characters.
constexpr qsizetype longestQuotedReply = 1000;

const QString fetchingInfo = QStringLiteral("fetching info");
const QString fetchingHistory = QStringLiteral("fetching history");
const QString fetchingLog = QStringLiteral("fetching the notary log");
const QString submitting = QStringLiteral("in xcrun notarytool submit");
const QString storingCredentials = QStringLiteral("storing the credentials");

const QRegularExpression httpStatus(QStringLiteral("HTTP status code: (\\d{3})"));
// clang-format off
const QStringList networkSigns{QStringLiteral("The Internet connection appears to be offline"),
    QStringLiteral("Could not connect to the server"), QStringLiteral("The request timed out"),
    QStringLiteral("network connection was lost")};
const QStringList refusedSigns{QStringLiteral("No Keychain password item found for profile"),
    QStringLiteral("Unable to authenticate"), QStringLiteral("invalid credentials")};
const QStringList teamSigns{QStringLiteral("team is not configured for notarization"),
    QStringLiteral("not yet configured for notarization")};
// clang-format on

bool containsAny(const QString &text, const QStringList &signs)
{
    for (const QString &sign : signs) {
        if (text.contains(sign, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The exact statuses are tested before the range: 403 gives CredentialsRefused, 503 gives Server,
// and a status such as 400 that matches none of them falls through to Failed.
NotaryError::Kind kindOfHttpStatus(int status)
{
    if (status == unauthorizedStatus || status == forbiddenStatus)
        return NotaryError::Kind::CredentialsRefused;
    if (status == notFoundStatus)
        return NotaryError::Kind::NotFoundYet;
    if (status == tooManyRequestsStatus)
        return NotaryError::Kind::RateLimited;
    if (status >= firstServerStatus)
        return NotaryError::Kind::Server;
    return NotaryError::Kind::Failed;
}

NotaryError::Kind kindOfText(const QString &text)
{
    // The team signs go first: a text with both "HTTP status code: 403" and "team is not
    // configured for notarization" must give TeamNotConfigured, but read by its status it would be
    // taken for CredentialsRefused.
    if (containsAny(text, teamSigns))
        return NotaryError::Kind::TeamNotConfigured;
    const QRegularExpressionMatch match = httpStatus.match(text);
    if (match.hasMatch())
        return kindOfHttpStatus(match.captured(1).toInt());
    if (containsAny(text, refusedSigns))
        return NotaryError::Kind::CredentialsRefused;
    if (containsAny(text, networkSigns))
        return NotaryError::Kind::Network;
    return NotaryError::Kind::Failed;
}

QString outputText(const TavoTaskResponse &response)
{
    return QString::fromUtf8(response.outputData);
}

NotaryError unreadable(const TavoTaskResponse &response, const QString &request, const QString &why)
{
    const QString output = outputText(response).trimmed();
    // A given reason replaces the quoted output in the message only; the whole trimmed output
    // still travels in the error beside the exit status. One arg() call fills both places, so a
    // "%1" inside the output is left as it is.
    return {NotaryError::Kind::UnreadableReply,
        QStringLiteral("Unreadable reply %1: %2")
            .arg(request, why.isEmpty() ? output.left(longestQuotedReply) : why),
        response.status, output, {}};
}

// The reply's object, or the error the run or its output means: a failed run without JSON is
// notarytool's error text; a run that ended 0 without JSON printed something else.
NotaryResult<QJsonObject> replyOf(const TavoTaskResponse &response, const QString &request)
{
    // An object is taken whatever the exit status, so a failed run that printed JSON still reaches
    // its reader, which calls withoutField if the field is lacking.
    if (std::optional<QJsonObject> object = jsonObjectIn(response.outputData))
        return *object;
    if (response.status != 0)
        return errorFrom(response, request);
    if (response.outputData.trimmed().isEmpty())
        return NotaryError{
            NotaryError::Kind::EmptyReply, QStringLiteral("Nothing came back %1.").arg(request), 0, {}, {}};
    return unreadable(response, request, {});
}

// A JSON reply without the field that answers the request: the error a failed run's JSON carries
// ({"message": ...} with status 1), else an unreadable reply.
NotaryError withoutField(
    const TavoTaskResponse &response, const QJsonObject &object, const QString &request, const QString &field)
{
    if (response.status != 0) {
        const QString message = object.value(QStringLiteral("message")).toString();
        // errorFrom judges the raw JSON text, so a message, being more exact, replaces its kind
        // and wording. With status 1 and {"message": "HTTP status code: 404"} while fetching info,
        // the result is NotFoundYet and "Error 1 fetching info: HTTP status code: 404".
        NotaryError error = errorFrom(response, request);
        if (!message.isEmpty()) {
            error.kind = kindOfText(message);
            error.message = QStringLiteral("Error %1 %2: %3").arg(response.status).arg(request, message);
        }
        return error;
    }
    return unreadable(response, request, QStringLiteral("the reply has no \"%1\".").arg(field));
}

// A field that is missing or not a string gives an empty string, so a caller that must tell absent
// from empty tests isString() itself.
QString textField(const QJsonObject &object, const QString &name)
{
    return object.value(name).toString();
}

HistoryEntry entryOf(const QJsonObject &object)
{
    return {textField(object, QStringLiteral("id")), textField(object, QStringLiteral("name")),
        textField(object, QStringLiteral("createdDate")), textField(object, QStringLiteral("status"))};
}

std::optional<QJsonObject> objectOf(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

std::optional<QJsonObject> jsonObjectIn(const QByteArray &output)
{
    const QList<QByteArray> lines = output.split('\n');
    qsizetype first = -1;
    qsizetype last = -1;
    // Trimming lets indented lines and CRLF endings match. The first opening line is kept, while
    // the closing one moves on to the latest: in the five lines note, {, "id": "x", }, done they
    // end at 1 and 3, and mid(1, 3) is the object.
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QByteArray line = lines.at(index).trimmed();
        if (first < 0 && line.startsWith('{'))
            first = index;
        if (line.endsWith('}'))
            last = index;
    }
    if (first >= 0 && last >= first) {
        if (std::optional<QJsonObject> object = objectOf(lines.mid(first, last - first + 1).join('\n')))
            return object;
    }
    for (const QByteArray &line : lines) {
        if (std::optional<QJsonObject> object = objectOf(line.trimmed()))
            return object;
    }
    return std::nullopt;
}

NotaryError errorFrom(const TavoTaskResponse &response, const QString &request)
{
    // The error string and the output are searched as one text, so a sign in either is found; with
    // both empty the kind is Failed.
    const QString said =
        (response.errorString().value_or(QString()) + QLatin1Char('\n') + outputText(response)).trimmed();
    return {kindOfText(said), toolErrorText(request, response), response.status, said, {}};
}

NotaryResult<UploadReceipt> submitFrom(const TavoTaskResponse &response)
{
    const NotaryResult<QJsonObject> reply = replyOf(response, submitting);
    if (!reply)
        return reply.error();
    const QString id = textField(*reply, QStringLiteral("id"));
    // The exit status is not consulted when an id is there: the upload then counts as received
    // even if the run ended with an error.
    if (id.isEmpty())
        return withoutField(response, *reply, submitting, QStringLiteral("id"));
    const QString message = textField(*reply, QStringLiteral("message"));
    return UploadReceipt{id, message.isEmpty() ? std::nullopt : std::optional<QString>(message)};
}

NotaryResult<SubmissionStatus> infoFrom(const TavoTaskResponse &response)
{
    const NotaryResult<QJsonObject> reply = replyOf(response, fetchingInfo);
    if (!reply)
        return reply.error();
    const HistoryEntry entry = entryOf(*reply);
    if (!reply->value(QStringLiteral("status")).isString())
        return withoutField(response, *reply, fetchingInfo, QStringLiteral("status"));
    const std::optional<SubmissionStatus::State> state = SubmissionTexts::stateNamed(entry.status);
    // A status that is a string but unknown is unreadable even after a failed run; withoutField is
    // left for one that is absent or not a string.
    if (!state) {
        return unreadable(response, fetchingInfo,
            QStringLiteral("the status '%1' is not one the service gives.").arg(entry.status));
    }
    SubmissionStatus status;
    status.state = *state;
    status.text = SubmissionTexts::statusText(entry);
    return status;
}

NotaryResult<QList<HistoryEntry>> historyFrom(const TavoTaskResponse &response)
{
    const NotaryResult<QJsonObject> reply = replyOf(response, fetchingHistory);
    if (!reply)
        return reply.error();
    const QJsonValue history = reply->value(QStringLiteral("history"));
    if (!history.isArray())
        return withoutField(response, *reply, fetchingHistory, QStringLiteral("history"));
    QList<HistoryEntry> entries;
    for (const QJsonValue item : history.toArray()) {
        const HistoryEntry entry = entryOf(item.toObject());
        // One entry without an id rejects the whole history. An item that is not an object lands
        // here too, since toObject() then gives an empty one. An empty array passes and gives an
        // empty list.
        if (entry.submissionID.isEmpty())
            return unreadable(
                response, fetchingHistory, QStringLiteral("an entry of the history has no \"id\"."));
        entries.append(entry);
    }
    return entries;
}

NotaryResult<QByteArray> logFrom(const TavoTaskResponse &response)
{
    const NotaryResult<QJsonObject> reply = replyOf(response, fetchingLog);
    if (!reply)
        return reply.error();
    if (!reply->value(QStringLiteral("jobId")).isString())
        return withoutField(response, *reply, fetchingLog, QStringLiteral("jobId"));
    return QJsonDocument(*reply).toJson(QJsonDocument::Indented);
}

std::optional<NotaryError> storeCredentialsFrom(const TavoTaskResponse &response)
{
    if (response.status == 0)
        return std::nullopt;
    return errorFrom(response, storingCredentials);
}

} // namespace NotarytoolReplies
