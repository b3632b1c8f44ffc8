#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class Operation;

// Fetching the notary log a status reply points to. The address comes from the tool's output, so
// only https, or http to this machine's loopback, is followed, and never for longer than the
// time limit. Blocks the calling background thread.
namespace NotaryLogFetch {

inline constexpr std::chrono::seconds timeLimit{30};

// Empty when the address may be fetched, else why not.
QString refusalFor(const QUrl &address);
// The whole document, or why there is none.
Result<QByteArray> fetch(const QString &address, std::chrono::milliseconds limit = timeLimit);
// The document a status reply's "LogFileURL:" line points to; nothing when the reply has none or
// it could not be read (then the reason is logged as plain text).
std::optional<QByteArray> fetchLogOf(Operation &operation, const QString &reply);

} // namespace NotaryLogFetch
