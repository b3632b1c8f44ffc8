#pragma once

#include "notary/HttpExchange.h"
#include "notary/NotaryToken.h"
#include "notary/S3Signature.h"
#include "platform/Outcome.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// Apple's Notary REST API (https://appstoreconnect.apple.com/notary/v2/) and the S3 upload of a
// submission: each call is one request, signed with a fresh token, and ends in a value or a typed
// failure. Retrying and the words the user reads are the caller's. Blocks the calling thread.
class NotaryApi final {
public:
    inline static const QString appleBaseAddress =
        QStringLiteral("https://appstoreconnect.apple.com/notary/v2/");
    // Without an upload base the object goes to the bucket's own host in the notary's region.
    inline static const QString appleUploadHost = QStringLiteral("s3.us-west-2.amazonaws.com");

    struct Endpoints {
        QUrl api = QUrl(appleBaseAddress); // ends with "/"
        std::optional<QUrl> upload; // path style: BASE/BUCKET/OBJECT; ends with "/"
    };
    struct Limits {
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
        // The upload is given up when no byte has gone out for this long.
        std::chrono::milliseconds uploadStallTimeout{std::chrono::seconds(120)};
    };

    struct Failure {
        enum class Kind {
            Unauthorized, // 401: the token was refused
            Forbidden, // 403: the key may not do this
            NotFound, // 404
            RateLimited, // 429
            Server, // 5xx
            Network, // no answer: see fault
            Refused, // any other 4xx, S3's refusals among them
            Unreadable, // an answer that is not what the API gives
            Unsigned, // no token could be made from the key
            Cancelled,
        };
        Kind kind = Kind::Refused;
        int httpStatus = 0; // 0 without an answer
        QString code; // App Store Connect's error code or S3's <Code>
        QString text; // the service's own words (title and detail), or why there was no answer
        std::optional<std::chrono::seconds> retryAfter;
        // Whether the request may have reached the service (see HttpExchange::Fault).
        bool maybeReceived = true;
    };
    template <typename T> using Result = Outcome<T, Failure>;

    struct Submission {
        QString id;
        QString name;
        QString createdDate;
        QString status; // "Accepted", "In Progress", "Invalid", "Rejected"
    };
    struct NewSubmission {
        QString id;
        S3Signature::Credentials upload;
        QString bucket;
        QString object;
    };

    // now gives the time tokens and upload signatures are made at; cancelled is asked while a
    // request runs.
    NotaryApi(Endpoints endpoints, Limits limits, NotaryToken::Signer signer,
        std::function<bool()> cancelled = {}, std::function<QDateTime()> now = {});

    Result<NewSubmission> createSubmission(const QString &name, const QByteArray &sha256Hex) const;
    Result<Submission> submission(const QString &id) const;
    // The presigned address of the submission's log: fetched without any credential, and never
    // written down anywhere (it is a key to the log for as long as it lives).
    Result<QUrl> developerLogAddress(const QString &id) const;
    // The newest submissions, newest first.
    Result<QList<Submission>> submissions() const;
    // One PutObject of the file to the submission's bucket, streamed from disk.
    Result<bool> upload(
        const NewSubmission &submission, const QString &file, const QByteArray &sha256Hex) const;

    // Where the object of a submission goes, or why the service's bucket or object cannot be used.
    static ::Result<QUrl> objectAddress(
        const Endpoints &endpoints, const QString &bucket, const QString &object);
    // The failure an answer of the given status and body means (App Store Connect's JSON errors
    // or S3's XML ones); nothing for a 2xx.
    static std::optional<Failure> failureOf(const HttpExchange::Answer &answer);

    // What the body of each call's successful answer says; Unreadable when it is not the API's.
    static Result<NewSubmission> newSubmissionIn(const QByteArray &body);
    static Result<Submission> submissionIn(const QByteArray &body);
    static Result<QUrl> logAddressIn(const QByteArray &body);
    static Result<QList<Submission>> submissionsIn(const QByteArray &body);

private:
    Result<HttpExchange::Answer> call(
        const QByteArray &method, const QString &path, const QByteArray &body = {}) const;
    static Result<QJsonObject> dataObject(const QByteArray &body);

    Endpoints m_endpoints;
    Limits m_limits;
    NotaryToken::Signer m_signer;
    std::function<bool()> m_cancelled;
    std::function<QDateTime()> m_now;
};
