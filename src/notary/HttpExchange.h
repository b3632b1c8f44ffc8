#pragma once

#include "platform/Outcome.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// One HTTP request made from a background thread, which it blocks until the answer is in: Qt
// Network on a manager of its own (the pool thread has none and may end). Redirects are never
// followed: a 3xx is an answer like any other, so a request goes only where it was sent.
namespace HttpExchange {

struct Request {
    QByteArray method; // GET, POST, PUT
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The body read from here instead (a file, streamed as it is sent; never held in memory).
    QIODevice *bodyDevice = nullptr;
    // Given up when no byte has moved either way for this long.
    std::chrono::milliseconds transferTimeout{std::chrono::seconds(60)};
    // An answer body longer than this is given up (answers of the service are small).
    qint64 largestAnswer = qint64(4) * 1024 * 1024;
};

struct Answer {
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // names in lower case
};

struct Fault {
    enum class Kind {
        Network, // no connection, a connection lost, a TLS failure
        TimedOut, // nothing moved for the transfer time-out
        Cancelled, // the caller's cancel check said so
        TooLarge, // the answer was longer than allowed
    };
    Kind kind = Kind::Network;
    QString text;
    // Whether any of the request may have reached the server: false only for a connection that
    // was never made, after which a POST may be sent again without doing its work twice.
    bool maybeReceived = true;
};

using Outcome = ::Outcome<Answer, Fault>;

// Sends the request and waits for its answer. cancelled, when given, is asked every few tenths of
// a second; once it says yes the request is aborted.
Outcome send(const Request &request, const std::function<bool()> &cancelled = {});

} // namespace HttpExchange
