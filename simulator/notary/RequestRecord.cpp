#include "RequestRecord.h"

namespace {

const int invalidStatusCode = 2;

QString statusName(RequestRecord::Status status)
{
    switch (status) {
    case RequestRecord::Status::Accepted:
        return QStringLiteral("Accepted");
    case RequestRecord::Status::Invalid:
        return QStringLiteral("Invalid");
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
    if (name == QLatin1String("InProgress"))
        return RequestRecord::Status::InProgress;
    return std::nullopt;
}

} // namespace

QJsonObject RequestRecord::toJson() const
{
    return QJsonObject{{"uuid", uuid}, {"appleID", appleID}, {"teamID", teamID}, {"filename", filename},
        {"primaryBundleId", primaryBundleId}, {"sha256", sha256},
        {"uploadDate", uploadDate.toUTC().toString(Qt::ISODateWithMs)}, {"sequence", sequence},
        {"status", statusName(status)}};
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
    const std::optional<Status> status = statusFromName(object.value(QStringLiteral("status")).toString());
    if (record.uuid.isEmpty() || !record.uploadDate.isValid() || !status)
        return std::nullopt;
    record.status = *status;
    return record;
}

QString RequestRecord::statusWord() const
{
    switch (status) {
    case Status::Accepted:
        return QStringLiteral("success");
    case Status::Invalid:
        return QStringLiteral("invalid");
    case Status::InProgress:
        break;
    }
    return QStringLiteral("in progress");
}

int RequestRecord::statusCode() const
{
    return status == Status::Invalid ? invalidStatusCode : 0;
}

QString RequestRecord::statusMessage() const
{
    return status == Status::Invalid ? QStringLiteral("Package Invalid") : QStringLiteral("Package Approved");
}
