/*
 * Serves the S3 side of the simulated notary: signed uploads and presigned log downloads. An
 * upload must get past the scenario, the burst fault, the grant lookup, the signature check and
 * the length check, in that order, before its body is read. The body then streams into a temporary
 * file while its digests are taken, and it reaches the store only when its SHA-256 matches the
 * signed header. A newly stored upload is scheduled for judging. A log request has its URL checked
 * before the document is sent. The scenario is fetched once per request and used throughout it.
 */
#include "UploadBucket.h"

#include "HttpReplies.h"
#include "LogDocument.h"
#include "RestFaults.h"
#include "UploadSignatureCheck.h"

#include <QCryptographicHash>
#include <QSaveFile>

#include <chrono>
#include <httplib.h>
#include <thread>

using HttpReplies::note;
using HttpReplies::sendS3Error;

namespace {

const int httpBadRequest = 400;
const int httpForbidden = 403;
const int httpLengthRequired = 411;
const int httpInternalError = 500;
const int httpUnavailable = 503;
const QByteArray bucketPrefix("/s3/");

// The scenario in force, or the S3 error that a service without a usable one, or a down one, gives.
std::optional<Scenario> usableScenario(httplib::Response &response)
{
    const Result<Scenario> scenario = Scenario::inForce();
    if (!scenario) {
        sendS3Error(response, httpInternalError, QStringLiteral("InternalError"),
            Scenario::unusable(scenario.error()));
        return std::nullopt;
    }
    if (scenario->serviceDown) {
        sendS3Error(response, httpUnavailable, QStringLiteral("ServiceUnavailable"),
            QStringLiteral("Service is unable to handle request."));
        return std::nullopt;
    }
    return scenario.value();
}

SignedPut signedPut(const httplib::Request &request)
{
    const QByteArray target = QByteArray::fromStdString(request.target);
    // Splits at the first '?' and leaves both halves encoded, because the signature covers the
    // path as sent: "/s3/b/prod/1?x=1" gives "/s3/b/prod/1" and "x=1".
    const qsizetype question = target.indexOf('?');
    SignedPut put{question < 0 ? target : target.left(question),
        question < 0 ? QByteArray() : target.mid(question + 1), {}};
    for (const auto &[name, value] : request.headers) {
        const QByteArray key = QByteArray::fromStdString(name).toLower();
        const QByteArray text = QByteArray::fromStdString(value);
        // The signature check looks names up in lower case. A header sent more than once becomes a
        // single comma-joined value, as SigV4's canonical form has it.
        put.headers.insert(key, put.headers.contains(key) ? put.headers.value(key) + ',' + text : text);
    }
    return put;
}

// The submission a path names: /s3/BUCKET/prod/ID, when BUCKET and OBJECT are its grant's.
std::optional<RequestRecord> addressedSubmission(const RequestStore &store, const QByteArray &path)
{
    if (!path.startsWith(bucketPrefix))
        return std::nullopt;
    // Decoding is for this lookup only; the signature check still gets the encoded path.
    // "/s3/bkt/prod/ID" gives the bucket "bkt", the object "prod/ID" and, as its last section, the
    // submission "ID".
    const QString address = QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(bucketPrefix.size())));
    const QString bucket = address.section(QLatin1Char('/'), 0, 0);
    const QString object = address.section(QLatin1Char('/'), 1);
    const std::optional<RequestRecord> record = store.find(object.section(QLatin1Char('/'), -1));
    // Finding the ID is not enough: the bucket and the whole object must equal the grant's, so a
    // known ID under another prefix is refused like an unknown one.
    if (!record || !record->grant || record->grant->bucket != bucket || record->grant->object != object)
        return std::nullopt;
    return record;
}

void closeAfterAnswer(httplib::Response &response)
{
    // The body was not read: the connection cannot carry another request.
    response.set_header("Connection", "close");
}

} // namespace

// The context is copied, but its store and logUrls are references, so both must outlive this
// object.
UploadBucket::UploadBucket(const ServiceContext &context)
    : m_context(context)
{
}

// The handlers capture this, so the bucket must live as long as the server may call them. Taking a
// ContentReader lets put() answer before it has read the body.
void UploadBucket::route(httplib::Server &server)
{
    server.Put(R"(/s3/.+)",
        [this](const httplib::Request &request, httplib::Response &response,
            const httplib::ContentReader &reader) { put(request, response, reader); });
    server.Get(R"(/s3/notary-logs/([^/]+)\.json)",
        [this](const httplib::Request &request, httplib::Response &response) {
            presignedLog(request, response);
        });
}

void UploadBucket::put(
    const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader)
{
    const std::optional<Scenario> scenario = usableScenario(response);
    if (!scenario) {
        closeAfterAnswer(response);
        return;
    }
    // Asked before the submission is looked up, so a request that would be refused anyway can
    // still use up one of the burst's failures.
    if (RestFaults::answerBurst(QStringLiteral("upload"), *scenario, response)) {
        closeAfterAnswer(response);
        return;
    }
    const SignedPut put = signedPut(request);
    const std::optional<RequestRecord> record = addressedSubmission(m_context.store, put.path);
    if (!record) {
        sendS3Error(response, httpForbidden, QStringLiteral("AccessDenied"), QStringLiteral("Access Denied"));
        closeAfterAnswer(response);
        return;
    }
    // The signature vouches for the hash the client declared, not for the body itself; the two are
    // compared once the body is in.
    if (const std::optional<S3Error> error =
            checkUploadSignature(put, *record->grant, QDateTime::currentDateTimeUtc())) {
        note(QStringLiteral("upload of %1 refused: %2").arg(record->uuid, error->code));
        sendS3Error(response, error->status, error->code, error->message);
        closeAfterAnswer(response);
        return;
    }
    if (!request.has_header("Content-Length")) {
        sendS3Error(response, httpLengthRequired, QStringLiteral("MissingContentLength"),
            QStringLiteral("You must provide the Content-Length HTTP header."));
        closeAfterAnswer(response);
        return;
    }

    // Streamed: a multi-gigabyte upload never sits in memory.
    QSaveFile file(m_context.store.uploadPath(*record));
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    QCryptographicHash md5(QCryptographicHash::Md5);
    // A failed open does not end the request: the body is still read to its end and then answered
    // with an internal error.
    bool written = file.open(QIODevice::WriteOnly);
    // Asked only once the upload has passed the checks above, so refused requests do not use up a
    // stall. Without uploadStallAfterBytes nothing stalls.
    const std::optional<qint64> stallAt =
        RestFaults::uploadStalls(*scenario) ? scenario->uploadStallAfterBytes : std::nullopt;
    qint64 received = 0;
    const bool complete = reader([&](const char *data, size_t length) {
        received += qint64(length);
        // Tested per chunk, and the chunk that reaches the limit is not written: with chunks of
        // 4000 bytes and a limit of 10000, the third one stalls at 12000.
        if (stallAt && received >= *stallAt) {
            // Stops reading, as a stuck transfer does, then gives up the connection.
            note(QStringLiteral("upload of %1 stalls after %2 bytes").arg(record->uuid).arg(received));
            std::this_thread::sleep_for(std::chrono::seconds(RestFaults::stallSeconds));
            return false;
        }
        const QByteArrayView chunk(data, qsizetype(length));
        sha256.addData(chunk);
        md5.addData(chunk);
        // One short write keeps this false for the rest of the upload, while reading and hashing
        // go on.
        written = written && file.write(data, qint64(length)) == qint64(length);
        return true;
    });
    if (!complete)
        return; // the client went away: nothing is kept, the submission still waits for its upload
    const QString bodyHash = QString::fromLatin1(sha256.result().toHex());
    // Both sides are lower-case hex, which checkUploadSignature has enforced for the header, so
    // comparing the bytes is enough. Returning here drops the temporary file, as QSaveFile keeps
    // nothing that was not committed. From here on the body has been read, so the connection needs
    // no closing.
    if (bodyHash.toLatin1() != put.headers.value("x-amz-content-sha256")) {
        sendS3Error(response, httpBadRequest, QStringLiteral("XAmzContentSHA256Mismatch"),
            QStringLiteral("The provided 'x-amz-content-sha256' header does not match what was computed."));
        return;
    }
    QString error;
    // After a failed write the store is not called at all, so error stays empty and the fixed text
    // below is sent instead.
    const RequestStore::UploadOutcome outcome = written
        ? m_context.store.completeUpload(record->uuid, file, bodyHash, &error)
        : RequestStore::UploadOutcome::Failed;
    if (outcome == RequestStore::UploadOutcome::Failed) {
        sendS3Error(response, httpInternalError, QStringLiteral("InternalError"),
            written ? error : QStringLiteral("The upload could not be stored."));
        return;
    }
    // An outcome that is neither Failed nor Stored is still answered with 200, but it schedules no
    // judging.
    if (outcome == RequestStore::UploadOutcome::Stored) {
        if (!scenario->neverJudge)
            m_context.scheduleJudging(record->uuid, scenario->judgingDelaySeconds);
        note(QStringLiteral("upload %1: %2 (%3 bytes)").arg(record->uuid, record->filename).arg(file.size()));
    }
    // The MD5 is taken for this header alone: hex in double quotes, the form S3 gives a plain
    // single-part object.
    response.set_header("ETag", '"' + md5.result().toHex().toStdString() + '"');
    response.status = 200;
}

void UploadBucket::presignedLog(const httplib::Request &request, httplib::Response &response)
{
    const std::optional<Scenario> scenario = usableScenario(response);
    if (!scenario)
        return;
    if (request.has_header("Authorization")) {
        sendS3Error(response, httpBadRequest, QStringLiteral("InvalidArgument"),
            QStringLiteral(
                "Only one auth mechanism allowed; only the X-Amz-Algorithm query parameter, "
                "Signature query string parameter or the Authorization header should be specified"));
        return;
    }
    const QString uuid = QString::fromStdString(request.matches[1]);
    // An absent parameter comes back as an empty string, so it is left to the URL check to judge.
    const auto query = [&request](const char *name) {
        return QString::fromStdString(request.get_param_value(name));
    };
    switch (m_context.logUrls.check(uuid, query("X-Amz-Date"), query("X-Amz-Expires"),
        query("X-Amz-Signature"), QDateTime::currentDateTimeUtc())) {
    case PresignedLogUrl::Check::Expired:
        sendS3Error(
            response, httpForbidden, QStringLiteral("AccessDenied"), QStringLiteral("Request has expired"));
        return;
    case PresignedLogUrl::Check::BadSignature:
        sendS3Error(response, httpForbidden, QStringLiteral("SignatureDoesNotMatch"),
            QStringLiteral("The request signature we calculated does not match the signature you provided."));
        return;
    case PresignedLogUrl::Check::Valid:
        break;
    }
    sendLogDocument(m_context.store, uuid, *scenario, response);
}
