/*
 * Builds the HTTP replies in two shapes, JSON for the REST API and XML for the S3 side, and writes
 * timestamped log lines. The API errors all pass through sendJson(), which sets both status and
 * body, so a handler needs one call to finish its response.
 */
#include "HttpReplies.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <cstdio>
#include <httplib.h>

namespace {

const char *const jsonType = "application/json";
const int httpUnauthorized = 401;

QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

namespace HttpReplies {

void sendJson(httplib::Response &response, const QJsonObject &body, int status)
{
    response.status = status;
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), jsonType);
}

void sendApiError(
    httplib::Response &response, int status, const QString &code, const QString &title, const QString &detail)
{
    // JSON:API carries the status as a string, so 401 appears as "401" in the body and as a number
    // on the response. The fresh id sets each error apart.
    const QJsonObject error{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {"status", QString::number(status)}, {"code", code}, {"title", title}, {"detail", detail}};
    sendJson(response, QJsonObject{{"errors", QJsonArray{error}}}, status);
}

void sendNotAuthorized(httplib::Response &response)
{
    sendApiError(response, httpUnauthorized, QStringLiteral("NOT_AUTHORIZED"),
        QStringLiteral("Authentication credentials are missing or invalid."),
        QStringLiteral("Provide a properly configured and signed bearer token, and make sure that it has not "
                       "expired. Learn more about Generating Tokens for API Requests "
                       "https://developer.apple.com/go/?id=api-generating-tokens"));
}

void sendS3Error(httplib::Response &response, int status, const QString &code, const QString &message)
{
    // Id128 gives 32 hex digits without dashes, of which the first 16 are kept.
    const QString requestId = QUuid::createUuid().toString(QUuid::Id128).left(16).toUpper();
    // One arg() call fills all three places in a single pass, so a "%3" inside the message stays
    // as text.
    const QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%1</Code>"
                                        "<Message>%2</Message><RequestId>%3</RequestId></Error>")
                             .arg(xmlEscaped(code), xmlEscaped(message), requestId);
    response.status = status;
    response.set_content(body.toStdString(), "application/xml");
}

QString header(const httplib::Request &request, const char *name)
{
    // A header that was not sent reads as an empty string, the same as one sent empty.
    return QString::fromStdString(request.get_header_value(name));
}

void note(const QString &text)
{
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
        + text + QLatin1Char('\n'))
                                .toUtf8();
    // The line goes out in a single write, newline included, to keep it in one piece in the log.
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Output to a file is buffered in blocks, so without the flush lines would appear late or be
    // lost if the process were killed.
    fflush(stdout);
}

} // namespace HttpReplies
