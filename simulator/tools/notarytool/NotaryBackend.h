#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <variant>

// One submission as notarytool reports it.
struct SubmissionInfo {
    QString id;
    QString name;
    QString createdDate;
    QString status; // "Accepted", "In Progress", "Invalid", "Rejected"
};

// Why a request failed: an HTTP status of the service with its words, or no connection (0).
struct BackendFailure {
    int httpStatus = 0;
    QString message;
};

template <typename T> using BackendResult = std::variant<T, BackendFailure>;

// The notary service as notarytool reaches it, for one kind of credentials.
class NotaryBackend {
public:
    virtual ~NotaryBackend() = default;
    virtual BackendResult<QString> submit(const QString &file) = 0; // the id
    virtual BackendResult<SubmissionInfo> info(const QString &id) = 0;
    virtual BackendResult<QByteArray> log(const QString &id) = 0; // the JSON document
    virtual BackendResult<QList<SubmissionInfo>> history() = 0; // newest first
};
