#pragma once

#include "tasks/TavoTaskResponse.h"

#include <QString>
#include <QStringList>

// The Gatekeeper assessments, built here and nowhere else. Each form is
// "spctl --assess --type TYPE -vv ITEM", run directly (never through xcrun).
namespace SpctlCommands {

inline const QString toolPath = QStringLiteral("/usr/sbin/spctl");

// After signing a bundle; only logged.
QStringList execCheck(const QString &itemPath);
// An installer package before submission.
QStringList installCheck(const QString &itemPath);
// An item before stapling it; the type follows the item's extension.
QStringList stapleCheck(const QString &itemPath);
QString stapleCheckType(const QString &itemPath);

// The package keeps its signature: status 0 and no "=no usable signature" on standard error.
bool packageKeepsSignature(const TavoTaskResponse &response);

// The outcome of the check before stapling.
enum class StapleCheck { Accepted, Failed, NoText, NotAccepted };
StapleCheck stapleCheckResult(const TavoTaskResponse &response);
// A line of the text ends in ": accepted".
bool hasAcceptedLine(const QString &text);

} // namespace SpctlCommands
