#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// The temporary S3 credentials a submission made through the REST API uploads with, and where to.
struct UploadGrant {
    QString accessKeyId;
    QString secretAccessKey;
    QString sessionToken;
    QString bucket;
    QString object;
    QDateTime expires; // UTC

    QJsonObject toJson() const;
    static std::optional<UploadGrant> fromJson(const QJsonObject &object);
};

// One submission as the service keeps it in STATE/requests/UUID.json: an altool upload, or a
// submission of the REST API, which has an upload grant and is judged once its S3 upload is complete.
struct RequestRecord {
    enum class Status { InProgress, Accepted, Invalid, Rejected };

    QString uuid;
    QString appleID; // empty for REST submissions
    QString issuerID; // the API key's issuer, for REST submissions
    QString teamID; // the team whose identities may sign the upload
    QString filename; // the uploaded file's name (a REST submission's submissionName)
    QString primaryBundleId;
    QString sha256; // of the file as received
    QDateTime uploadDate; // UTC; when a REST submission was created
    std::optional<UploadGrant> grant;
    bool uploaded = true; // false while a REST submission waits for its upload
    qint64 sequence = 0; // upload order, breaks ties between equal dates
    Status status = Status::InProgress;

    QJsonObject toJson() const;
    static std::optional<RequestRecord> fromJson(const QJsonObject &object);

    // The words altool shows: "in progress", "success", "invalid"; the code and message of a
    // judged request (0 "Package Approved", 2 "Package Invalid").
    QString statusWord() const;
    bool isJudged() const { return status != Status::InProgress; }
    // The REST API's words: "Accepted", "In Progress", "Invalid".
    QString restStatus() const;
    int statusCode() const;
    QString statusMessage() const;
};
