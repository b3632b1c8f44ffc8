#pragma once

#include <QString>

// Apple's tools start every diagnostic line with the time and "name[pid:thread] ".
namespace Diagnostics {

// "2019-06-15 10:23:19.208 altool[4113:89624] " for this process and thread, local time.
QString prefix(const QString &toolName);

// Writes prefix + message + "\n" to standard error.
void printLine(const QString &toolName, const QString &message);

} // namespace Diagnostics
