/*
 * Reads numbers and switches from Defaults so that callers always get a usable value: the default
 * for a missing or non-numeric entry, the nearest bound for one out of range. Durations pass
 * through secondsOr to integerOr, while the retry count goes there directly.
 */
#include "job/TrustSettings.h"

#include "platform/Defaults.h"

#include <algorithm>

namespace TrustSettings {

namespace {

qint64 integerOr(const Defaults &defaults, const QString &key, qint64 fallback, qint64 low, qint64 high)
{
    if (!defaults.contains(key))
        return fallback;
    bool isNumber = false;
    const double value = defaults.value(key).toDouble(&isNumber);
    // NaN is the one value unequal to itself; clamping wouldn't catch it.
    if (!isNumber || value != value)
        return fallback;
    // Clamped as a double first, because casting one too large for qint64 is undefined. For
    // staplerRetryDelay 0.5 gives 1, 45.9 gives 45 and 1e300 gives 3600.
    return std::clamp(qint64(std::clamp(value, double(low), double(high))), low, high);
}

std::chrono::seconds secondsOr(const Defaults &defaults, const QString &key, std::chrono::seconds fallback,
    std::chrono::seconds low, std::chrono::seconds high)
{
    return std::chrono::seconds(integerOr(defaults, key, fallback.count(), low.count(), high.count()));
}

} // namespace

int staplerRetries(const Defaults &defaults)
{
    return int(integerOr(defaults, staplerRetryCount, defaultStaplerRetryCount, 0, maximumStaplerRetryCount));
}

std::chrono::seconds staplerRetryInterval(const Defaults &defaults)
{
    return secondsOr(defaults, staplerRetryDelay, defaultStaplerRetryDelay, minimumStaplerRetryDelay,
        maximumStaplerRetryDelay);
}

std::chrono::seconds deadline(const Defaults &defaults)
{
    return secondsOr(defaults, notarizationDeadline, defaultNotarizationDeadline, minimumNotarizationDeadline,
        maximumNotarizationDeadline);
}

bool warningsFail(const Defaults &defaults)
{
    return defaults.contains(notaryWarningsFail) && defaults.boolValue(notaryWarningsFail);
}

bool duplicatesAllowed(const Defaults &defaults)
{
    return defaults.contains(allowDuplicateUploads) && defaults.boolValue(allowDuplicateUploads);
}

} // namespace TrustSettings
