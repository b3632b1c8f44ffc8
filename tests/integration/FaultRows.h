#pragma once

// The faults a row of a fault-by-stage table injects, as scenario keys (see simulator/README.md).
#include "FaultMatrixFixture.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace FaultRows {

// How a tool fails.
enum class ToolFault {
    StatusWithText,
    StatusWithoutText,
    Killed,
    Crashed,
    PrintsNothing,
    PrintsGarbage,
    Hangs
};

inline const char *nameOf(ToolFault fault)
{
    switch (fault) {
    case ToolFault::StatusWithText:
        return "fails with text";
    case ToolFault::StatusWithoutText:
        return "fails silently";
    case ToolFault::Killed:
        return "killed";
    case ToolFault::Crashed:
        return "crashes";
    case ToolFault::PrintsNothing:
        return "exits 0 doing nothing";
    case ToolFault::PrintsGarbage:
        return "exits 0 printing garbage";
    case ToolFault::Hangs:
        return "hangs";
    }
    return "";
}

inline constexpr ToolFault everyToolFault[] = {ToolFault::StatusWithText, ToolFault::StatusWithoutText,
    ToolFault::Killed, ToolFault::Crashed, ToolFault::PrintsNothing, ToolFault::PrintsGarbage,
    ToolFault::Hangs};

// The scenario keys that make call number `call` of the tool fail so (a hang waits for a file
// that never appears, in the service's state folder).
inline QByteArray toolFault(const QByteArray &tool, int call, ToolFault fault)
{
    const QByteArray match = "\"tool\": \"" + tool + "\", \"call\": " + QByteArray::number(call);
    const auto failure = [&](const QByteArray &how) {
        return "\"toolFailures\": [{" + match + ", " + how + "}]";
    };
    switch (fault) {
    case ToolFault::StatusWithText:
        return failure("\"status\": 1, \"stderr\": \"" + tool + ": the simulated failure\"");
    case ToolFault::StatusWithoutText:
        return failure("\"status\": 1");
    case ToolFault::Killed:
        return failure("\"signal\": 9");
    case ToolFault::Crashed:
        return failure("\"signal\": 11, \"stderr\": \"Segmentation fault\"");
    case ToolFault::PrintsNothing:
        return failure("\"status\": 0");
    case ToolFault::PrintsGarbage:
        return failure(
            "\"status\": 0, \"stdout\": \"\\u0001\\u00ff<plist <<garbage>>\", \"stderr\": \"%%%\"");
    case ToolFault::Hangs:
        return "\"toolHolds\": [{" + match + ", \"releaseFile\": \"@STATE@/never-released\"}]";
    }
    return {};
}

// How a route of the notary service fails.
enum class ServiceFault { ServerError, Closes, Stalls };

inline const char *nameOf(ServiceFault fault)
{
    switch (fault) {
    case ServiceFault::ServerError:
        return "answers 502";
    case ServiceFault::Closes:
        return "closes the connection";
    case ServiceFault::Stalls:
        return "stalls";
    }
    return "";
}

inline constexpr ServiceFault everyServiceFault[] = {
    ServiceFault::ServerError, ServiceFault::Closes, ServiceFault::Stalls};

// Every request of the route fails so (a stall lasts an hour, unless the service stops).
inline QByteArray serviceFault(const QByteArray &route, ServiceFault fault)
{
    const QByteArray rule = "\"route\": \"" + route + "\", \"count\": 1000";
    switch (fault) {
    case ServiceFault::ServerError:
        return "\"serviceFaults\": [{" + rule + ", \"fault\": \"status\", \"status\": 502}]";
    case ServiceFault::Closes:
        return "\"serviceFaults\": [{" + rule + ", \"fault\": \"close\"}]";
    case ServiceFault::Stalls:
        return "\"serviceFaults\": [{" + rule + ", \"fault\": \"stall\", \"stallSeconds\": 3600}]";
    }
    return {};
}

// A row's tag: "STAGE: FAULT".
inline QByteArray tag(const char *stage, const char *fault)
{
    return QByteArray(stage) + ": " + fault;
}

// How a row ends: a failure's title, or none for success, with its log line and folder.
struct Ending {
    std::optional<FailureTitle> title;
    QString logLine;
    QString folder;
};

// One stage's tool call and how each fault there ends. The failing runs' log line may hold %1,
// the tool's status (or signal).
struct ToolStage {
    const char *name;
    QByteArray tool;
    int call;
    Ending failing; // a non-zero status, with or without text, or a signal
    Ending quiet; // exit 0 printing nothing
    Ending garbage; // exit 0 printing garbage
    QString hangSign; // how a hang is seen and ended (see FaultMatrixFixture); empty: no hang row
    Ending hang;
};

inline int statusOf(ToolFault fault)
{
    switch (fault) {
    case ToolFault::Killed:
        return 9;
    case ToolFault::Crashed:
        return 11;
    default:
        return 1;
    }
}

inline void addRow(
    const QByteArray &tag, const QByteArray &fault, const Ending &ending, const QString &hangSign = {})
{
    FaultMatrixFixture::addRow(tag.constData(), fault,
        ending.title ? QString::fromLatin1(ending.title->text) : QString(),
        ending.title ? ending.title->errorNumber : 0, ending.logLine, ending.folder, hangSign);
}

// What a script is told when the window of its job is closed while the job runs.
inline const QString windowClosedText = QStringLiteral("The window was closed while the job was running.");

// A hang ended as its sign says, and, when that is a Cancel, the same hang ended by closing the
// window instead (the folder is left as Cancel leaves it).
inline void addHangRows(
    const QByteArray &tag, const QByteArray &fault, const Ending &ending, const QString &hangSign)
{
    addRow(tag, fault, ending, hangSign);
    static const QString closePrefix = QStringLiteral("close: ");
    if (hangSign.startsWith(closePrefix) || hangSign.startsWith(QStringLiteral("service: ")))
        return;
    const Ending closed{ending.title, windowClosedText, ending.folder};
    addRow(tag + ", window closed", fault, closed, closePrefix + hangSign);
}

inline void addToolStage(const ToolStage &stage)
{
    for (const ToolFault fault : everyToolFault) {
        const QByteArray rowTag = tag(stage.name, nameOf(fault));
        const QByteArray scenario = toolFault(stage.tool, stage.call, fault);
        switch (fault) {
        case ToolFault::PrintsNothing:
            addRow(rowTag, scenario, stage.quiet);
            break;
        case ToolFault::PrintsGarbage:
            addRow(rowTag, scenario, stage.garbage);
            break;
        case ToolFault::Hangs:
            if (!stage.hangSign.isEmpty())
                addHangRows(rowTag, scenario, stage.hang, stage.hangSign);
            break;
        default: {
            Ending failing = stage.failing;
            if (failing.logLine.contains(QLatin1String("%1")))
                failing.logLine = failing.logLine.arg(statusOf(fault));
            addRow(rowTag, scenario, failing);
        }
        }
    }
}

// The route's three faults: a 5xx answer, a closed connection, a stall (ended as hangSign says).
inline void addServiceRoute(const char *name, const QByteArray &route, const Ending &serverError,
    const Ending &closed, const QString &hangSign, const Ending &stalled)
{
    addRow(tag(name, nameOf(ServiceFault::ServerError)), serviceFault(route, ServiceFault::ServerError),
        serverError);
    addRow(tag(name, nameOf(ServiceFault::Closes)), serviceFault(route, ServiceFault::Closes), closed);
    if (!hangSign.isEmpty())
        addHangRows(tag(name, nameOf(ServiceFault::Stalls)), serviceFault(route, ServiceFault::Stalls),
            stalled, hangSign);
}

inline Ending cancelled(const QString &text, const QString &folder)
{
    return {FailureTitles::processCancelled, text, folder};
}

} // namespace FaultRows
