#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>

// Fetching the notary log a status reply points to. The address comes from the tool's output, so
// only https, or http to this machine's loopback, is followed, and never for longer than the
// time limit. Blocks the calling background thread.
namespace NotaryLogFetch {

inline constexpr std::chrono::seconds timeLimit{30};

// Empty when the address may be fetched, else why not.
QString refusalFor(const QUrl &address);
// The whole document, or why there is none.
Result<QByteArray> fetch(const QString &address, std::chrono::milliseconds limit = timeLimit);

} // namespace NotaryLogFetch
