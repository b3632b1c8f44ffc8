#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

// The service's ways of answering, one per kind of peer, and its log.
namespace HttpReplies {

void sendJson(httplib::Response &response, const QJsonObject &body, int status = 200);

// App Store Connect's error shape: {"errors": [{"status", "code", "title", "detail"}]}.
void sendApiError(httplib::Response &response, int status, const QString &code, const QString &title,
    const QString &detail);
// The REST API's 401, whatever was wrong with the token (as App Store Connect says no more).
void sendNotAuthorized(httplib::Response &response);

// S3's XML error document: <Error><Code>CODE</Code><Message>MESSAGE</Message>...</Error>.
void sendS3Error(httplib::Response &response, int status, const QString &code, const QString &message);

QString header(const httplib::Request &request, const char *name);

// A line with the time on the service's standard output (STATE/service.log).
void note(const QString &text);

} // namespace HttpReplies
