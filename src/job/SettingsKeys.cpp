#include "job/SettingsKeys.h"

#include <algorithm>
#include <cmath>

namespace SettingsKeys {

const QList<std::pair<QString, QVariant>> &registeredSettings()
{
    static const QList<std::pair<QString, QVariant>> settings{
        {allowAppleEvents, true},
        {pollingDelay, defaultPollingDelay},
        {dontClearLogEachTime, false},
        {dontSignEnclosures, false},
        {allowFrameworks, true},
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

const QStringList &documentDefaultKeys()
{
    static const QStringList keys{
        providerNameValue,
        appleIDValue,
        lastUsedIdentity,
        appPassValue,
        createDiskImage,
        useDropDMGForImages,
        dropDMGConfigName,
        allowAppleEvents,
        allowCalendars,
        allowAudio,
        allowCamera,
        allowLocation,
        allowPhotos,
        allowAddressBook,
        allowFrameworks,
        allowJITCode,
        allowUnsignedExecMem,
        allowDYLDEnvVariables,
        disableMemProtection,
        isDebuggingTool,
        dontClearLogEachTime,
        dontSignEnclosures,
    };
    return keys;
}

double clampedPollingDelay(double seconds)
{
    if (std::isnan(seconds))
        return defaultPollingDelay;
    return std::clamp(seconds, minimumPollingDelay, maximumPollingDelay);
}

} // namespace SettingsKeys
