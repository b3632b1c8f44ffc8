#pragma once

#include "job/NotaryClient.h"
#include "tasks/TavoTaskResponse.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Reading what notarytool prints with --output-format json. A reply is judged by its JSON alone:
// notarytool exits 0 for an Invalid verdict as for an Accepted one, and prints its errors as text
// ("Error: HTTP status code: 401. ...") with status 1. Lines that are not JSON before or after the
// object (a warning of the tool, a note of xcrun) are passed over.
namespace NotarytoolReplies {

// The JSON object in the output: the lines from the first that opens an object to the last that
// closes one (the log is printed over many lines), else the one line that holds an object.
std::optional<QJsonObject> jsonObjectIn(const QByteArray &output);

// The error a failed run means, worded for the request it was ("fetching info"): the kind read
// from notarytool's text (an HTTP status, a missing profile, no connection).
NotaryError errorFrom(const TavoTaskResponse &response, const QString &request);

// submit: {"id", "status", "message"}; an id is all that is needed.
NotaryResult<UploadReceipt> submitFrom(const TavoTaskResponse &response);
// info: {"createdDate", "id", "message", "name", "status"}; a status notarytool never gives is
// unreadable, never a verdict.
NotaryResult<SubmissionStatus> infoFrom(const TavoTaskResponse &response);
// history: {"history": [{"createdDate", "id", "name", "status"}], "message"}, newest first.
NotaryResult<QList<HistoryEntry>> historyFrom(const TavoTaskResponse &response);
// log: the notary log itself, a JSON object with "jobId" and "status".
NotaryResult<QByteArray> logFrom(const TavoTaskResponse &response);
// store-credentials: exit 0 with the profile saved; notarytool checked the credentials first.
std::optional<NotaryError> storeCredentialsFrom(const TavoTaskResponse &response);

} // namespace NotarytoolReplies
