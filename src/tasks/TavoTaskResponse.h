#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The result of one tool run. Owns a copy of its bytes.
struct TavoTaskResponse {
    // Reserved statuses beside the tool's own exit status.
    static constexpr qint64 cancelledStatus = 1001;
    static constexpr qint64 launchFailedStatus = 11000;

    qint64 status = 0;
    QByteArray outputData;
    QByteArray errorData;
    QString path;
    QStringList args;

    // The bytes as UTF-8, else as ASCII; absent when there are none.
    std::optional<QString> outputString() const;
    std::optional<QString> errorString() const;
    // What tools call their text: standard output, or standard error when there is no output.
    std::optional<QString> outputOrErrorString() const;
    // "Result for PATH ARGS\nTermination status: N\nStandardOut: ...\nStandardError: ..."
    QString fileLogString() const;
};
