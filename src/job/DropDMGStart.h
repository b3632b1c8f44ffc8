#pragma once

#include "platform/Result.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>

class JobClock;

// DropDMG is started before it is asked for a disk image, as a script's tell block launches the
// program: the bus starts it where its service is installed (D-Bus activation), and otherwise
// its executable, as tool discovery finds it, is launched and its name awaited within a bound.
namespace DropDMGStart {

// How long a launched DropDMG may take to take its bus name; also the bound of the bus's own
// start of it.
inline constexpr std::chrono::milliseconds nameWaitBound{30000};

// Background: the unique name that owns DropDMG's bus name, DropDMG started first when nobody
// owns it; the reason when it could not be started. Only this owner's answer counts.
Result<QString> ownerStartingIfNeeded(const QDBusConnection &bus, JobClock &clock);

} // namespace DropDMGStart
