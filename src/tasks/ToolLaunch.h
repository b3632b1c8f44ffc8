#pragma once

#include "tasks/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ToolLaunch {

// The launch of a tool named by its system path: the file under the system root, argv[0] the path
// as named.
ChildProcess::Launch launchFor(const QString &path, const QStringList &args);

// What we say when a tool could not be started (errno value error).
QString launchErrorText(const QByteArray &executable, int error);

} // namespace ToolLaunch
