#include "job/SettingsKeys.h"

#include "job/WindowRoles.h"

#include <algorithm>
#include <cmath>

namespace SettingsKeys {

const QList<std::pair<QString, QVariant>> &registeredSettings()
{
    // The four that are also document defaults are registered with their boxes' factory states.
    static const QList<std::pair<QString, QVariant>> settings{
        {allowAppleEvents, OptionBoxes::row(Box::eventsCheckbox).factoryDefault},
        {pollingDelay, defaultPollingDelay},
        {dontClearLogEachTime, OptionBoxes::row(Box::dontClearCheckbox).factoryDefault},
        {dontSignEnclosures, OptionBoxes::row(Box::dontSignEnclosuresCheckbox).factoryDefault},
        {allowFrameworks, OptionBoxes::row(Box::disableLibCheckbox).factoryDefault},
        {prefCodesignDeep, false},
        {prefCodesignForce, true},
        {logFontSize, qint64(12)},
        {userInfoShowWhenActive, true},
        {detailedLogToFile, true},
        {prefDoPostCodesignCheck, false},
        {preferXcodeAltool, true},
        {prefRetryLimitFor239Failure, qint64(1000)},
    };
    return settings;
}

double clampedPollingDelay(double seconds)
{
    if (std::isnan(seconds))
        return defaultPollingDelay;
    return std::clamp(seconds, minimumPollingDelay, maximumPollingDelay);
}

} // namespace SettingsKeys
