#pragma once

#include "job/NotaryClient.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class Operation;

// Fetching the notary log a status points to. The address comes from the service's answer, so
// only https, or http to this machine's loopback, is followed, never for longer than the time
// limit and never beyond the size limit (a real log is a few kilobytes; an endless answer must not
// eat the memory). Blocks the calling background thread.
namespace NotaryLogFetch {

inline constexpr std::chrono::seconds timeLimit{30};
inline constexpr qint64 sizeLimit = qint64(4) * 1024 * 1024;

// Empty when the address may be fetched, else why not.
QString refusalFor(const QUrl &address);
// The whole document, or why there is none. A fetch whose cancelled() turns true is given up
// at once (checked every tenth of a second).
Result<QByteArray> fetch(const QString &address, const std::function<bool()> &cancelled = {},
    std::chrono::milliseconds limit = timeLimit, qint64 maximumSize = sizeLimit);
// The notary log of a finished submission through the job's client; nothing when there is none or
// it could not be read (then the client's reason is logged as plain text).
std::optional<QByteArray> logOf(Operation &operation, const SubmissionStatus &status,
    const QString &submissionID, const NotaryCredentials &credentials);

} // namespace NotaryLogFetch
