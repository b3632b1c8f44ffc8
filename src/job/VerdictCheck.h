#pragma once

#include "job/FailureTitles.h"
#include "job/PollingRecord.h"

#include <QByteArray>

#include <optional>

class Operation;

// An accepted verdict checked before its ticket is stapled: the notary log must name the file
// that was uploaded (its sha256) and every code slice its ticket lists must be the working copy's
// (codesign -d), which catches an item re-signed after the upload, the wrong artifact and a
// missing architecture. A setting makes warnings in the log fail as well.
namespace VerdictCheck {

// Background. No log to read: nothing to check against (the log line says so).
StageFailure check(Operation &operation, const PollingRecord &record, const std::optional<QByteArray> &log);

// The code directory hash codesign shows ("CDHash=..."), lower case; empty when none.
QString cdhashFrom(const QString &codesignOutput);

} // namespace VerdictCheck
