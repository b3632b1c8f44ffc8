#pragma once

#include "scripting/ScriptError.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// kestranectl's exit statuses, for scripts and CI to tell the cases apart.
enum class ExitStatus {
    Success = 0,
    Failed = 1, // Kestrane answered with an error: a refusal or a failed job
    Usage = 2, // the command line is wrong
    Unreachable = 3, // no session bus, or no Kestrane on it
    TimedOut = 4, // no answer within --timeout
};

// What one command came to: its result, or what went wrong.
struct CommandOutcome {
    ExitStatus status = ExitStatus::Success;
    // The result as JSON, text output derived from it: null is missing value, undefined no result
    // (null in JSON output).
    QJsonValue result = QJsonValue::Undefined;
    // A record's entries in their order, when the result is a record (JSON objects sort theirs).
    QList<std::pair<QString, QJsonValue>> record;
    // A script error Kestrane answered (number, text, offending object).
    std::optional<ScriptError> error;
    // Any other failure, in words (a D-Bus error of another kind, a usage mistake, ...).
    QString message;

    static CommandOutcome success(QJsonValue result = QJsonValue::Undefined)
    {
        return {ExitStatus::Success, std::move(result), {}, {}, {}};
    }
    static CommandOutcome failure(ExitStatus status, const QString &message)
    {
        return {status, QJsonValue::Undefined, {}, {}, message};
    }
    static CommandOutcome usage(const QString &message) { return failure(ExitStatus::Usage, message); }
};
