/*
 * Converts request records and their upload grants to and from JSON, and words a record's status
 * for the different kinds of answer. toJson() and fromJson() must agree on keys, status names and
 * date format, or saved records no longer load. fromJson() gives nothing when an essential field
 * is missing or unreadable, so a caller never gets a half-filled record.
 */
#include "RequestRecord.h"

namespace {

const int invalidStatusCode = 2;
const int teamNotConfiguredStatusCode = 7000;

// These names are what toJson() writes, and statusFromName() must accept each of them. A new
// status needs an entry in both.
QString statusName(RequestRecord::Status status)
{
    switch (status) {
    case RequestRecord::Status::Accepted:
        return QStringLiteral("Accepted");
    case RequestRecord::Status::Invalid:
        return QStringLiteral("Invalid");
    case RequestRecord::Status::Rejected:
        return QStringLiteral("Rejected");
    case RequestRecord::Status::InProgress:
        break;
    }
    return QStringLiteral("InProgress");
}

std::optional<RequestRecord::Status> statusFromName(const QString &name)
{
    if (name == QLatin1String("Accepted"))
        return RequestRecord::Status::Accepted;
    if (name == QLatin1String("Invalid"))
        return RequestRecord::Status::Invalid;
    if (name == QLatin1String("Rejected"))
        return RequestRecord::Status::Rejected;
    if (name == QLatin1String("InProgress"))
        return RequestRecord::Status::InProgress;
    // An unknown name, including the empty text of a missing key, makes RequestRecord::fromJson()
    // refuse the record.
    return std::nullopt;
}

// Converted to UTC with milliseconds, the format both fromJson() methods parse, so a date reads
// back as the same instant.
QString utcText(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QJsonObject UploadGrant::toJson() const
{
    return QJsonObject{{"accessKeyId", accessKeyId}, {"secretAccessKey", secretAccessKey},
        {"sessionToken", sessionToken}, {"bucket", bucket}, {"object", object},
        {"expires", utcText(expires)}};
}

std::optional<UploadGrant> UploadGrant::fromJson(const QJsonObject &object)
{
    UploadGrant grant;
    grant.accessKeyId = object.value(QStringLiteral("accessKeyId")).toString();
    grant.secretAccessKey = object.value(QStringLiteral("secretAccessKey")).toString();
    grant.sessionToken = object.value(QStringLiteral("sessionToken")).toString();
    grant.bucket = object.value(QStringLiteral("bucket")).toString();
    grant.object = object.value(QStringLiteral("object")).toString();
    grant.expires =
        QDateTime::fromString(object.value(QStringLiteral("expires")).toString(), Qt::ISODateWithMs);
    // Only the key id, the object and the expiry are required; the other fields may come back
    // empty.
    if (grant.accessKeyId.isEmpty() || grant.object.isEmpty() || !grant.expires.isValid())
        return std::nullopt;
    return grant;
}

QJsonObject RequestRecord::toJson() const
{
    QJsonObject object{{"uuid", uuid}, {"appleID", appleID}, {"teamID", teamID}, {"filename", filename},
        {"primaryBundleId", primaryBundleId}, {"sha256", sha256}, {"uploadDate", utcText(uploadDate)},
        {"sequence", sequence}, {"status", statusName(status)}, {"uploaded", uploaded}};
    // Optional parts are left out rather than written empty, and fromJson() takes their absence as
    // not set.
    if (!issuerID.isEmpty())
        object.insert(QStringLiteral("issuerID"), issuerID);
    if (grant)
        object.insert(QStringLiteral("uploadGrant"), grant->toJson());
    return object;
}

std::optional<RequestRecord> RequestRecord::fromJson(const QJsonObject &object)
{
    RequestRecord record;
    record.uuid = object.value(QStringLiteral("uuid")).toString();
    record.appleID = object.value(QStringLiteral("appleID")).toString();
    record.teamID = object.value(QStringLiteral("teamID")).toString();
    record.filename = object.value(QStringLiteral("filename")).toString();
    record.primaryBundleId = object.value(QStringLiteral("primaryBundleId")).toString();
    record.sha256 = object.value(QStringLiteral("sha256")).toString();
    record.uploadDate =
        QDateTime::fromString(object.value(QStringLiteral("uploadDate")).toString(), Qt::ISODateWithMs);
    record.sequence = object.value(QStringLiteral("sequence")).toInteger();
    record.issuerID = object.value(QStringLiteral("issuerID")).toString();
    // A record without this key counts as uploaded.
    record.uploaded = object.value(QStringLiteral("uploaded")).toBool(true);
    if (object.contains(QStringLiteral("uploadGrant"))) {
        record.grant = UploadGrant::fromJson(object.value(QStringLiteral("uploadGrant")).toObject());
        // A grant that is present but unreadable refuses the whole record instead of loading it as
        // if it had no grant.
        if (!record.grant)
            return std::nullopt;
    }
    const std::optional<Status> status = statusFromName(object.value(QStringLiteral("status")).toString());
    if (record.uuid.isEmpty() || !record.uploadDate.isValid() || !status)
        return std::nullopt;
    record.status = *status;
    return record;
}

// The wording used by status and history answers, which differs from the stored names: an accepted
// request is "success" here and "Accepted" in JSON.
QString RequestRecord::statusWord() const
{
    switch (status) {
    case Status::Accepted:
        return QStringLiteral("success");
    case Status::Invalid:
        return QStringLiteral("invalid");
    case Status::Rejected:
        return QStringLiteral("rejected");
    case Status::InProgress:
        break;
    }
    return QStringLiteral("in progress");
}

// Differs from the stored name only while in progress: "In Progress" with a space, against
// "InProgress".
QString RequestRecord::restStatus() const
{
    return status == Status::InProgress ? QStringLiteral("In Progress") : statusName(status);
}

int RequestRecord::statusCode() const
{
    if (status == Status::Rejected)
        return teamNotConfiguredStatusCode;
    // Accepted and in progress both give 0, so check isJudged() before relying on it, as
    // historyItem() does.
    return status == Status::Invalid ? invalidStatusCode : 0;
}

QString RequestRecord::statusMessage() const
{
    if (status == Status::Rejected)
        return QStringLiteral("Team is not yet configured for notarization");
    // A request still in progress would also read "Package Approved", so the same check applies
    // here.
    return status == Status::Invalid ? QStringLiteral("Package Invalid") : QStringLiteral("Package Approved");
}
