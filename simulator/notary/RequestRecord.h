#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One submission as the service keeps it in STATE/requests/UUID.json.
struct RequestRecord {
    enum class Status { InProgress, Accepted, Invalid };

    QString uuid;
    QString appleID;
    QString teamID; // the team whose identities may sign the upload
    QString filename; // the uploaded file's name
    QString primaryBundleId;
    QString sha256;
    QDateTime uploadDate; // UTC
    qint64 sequence = 0; // upload order, breaks ties between equal dates
    Status status = Status::InProgress;

    QJsonObject toJson() const;
    static std::optional<RequestRecord> fromJson(const QJsonObject &object);

    // The words altool shows: "in progress", "success", "invalid"; the code and message of a
    // judged request (0 "Package Approved", 2 "Package Invalid").
    QString statusWord() const;
    bool isJudged() const { return status != Status::InProgress; }
    int statusCode() const;
    QString statusMessage() const;
};
