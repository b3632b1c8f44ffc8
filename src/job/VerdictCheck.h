#pragma once

#include "job/FailureTitles.h"
#include "job/PollingRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class Operation;

// An accepted verdict checked before its ticket is stapled: the notary log must name the file
// that was uploaded (its sha256) and every code slice its ticket lists must be the working copy's
// (codesign -d), which catches an item re-signed after the upload, the wrong artifact and a
// missing architecture. A setting makes warnings in the log fail as well.
namespace VerdictCheck {

// A code slice the ticket covers, as the notary log's ticketContents lists it.
struct TicketSlice {
    QString path; // inside the upload, after the upload's own name; empty: the upload itself
    QString arch;
    QString cdhash; // lower case
};
// What the check compares in the notary log; empty values where the log has none. Absent when the
// document is not a JSON object: a log that cannot be read.
struct LogFacts {
    QString sha256;
    QList<TicketSlice> slices;
    bool hasWarnings = false;
};
std::optional<LogFacts> logFacts(const QByteArray &document);

// Background. No log to read: nothing to check against (the log line says so).
StageFailure check(Operation &operation, const PollingRecord &record, const std::optional<QByteArray> &log);

// The code directory hash codesign shows ("CDHash=..."), lower case; empty when none.
QString cdhashFrom(const QString &codesignOutput);

} // namespace VerdictCheck
