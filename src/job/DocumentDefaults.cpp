#include "job/DocumentDefaults.h"

#include "job/SettingsKeys.h"
#include "platform/Defaults.h"

#include <array>
#include <mutex>
#include <variant>

namespace DocumentDefaults {

namespace {

using TextMember = std::optional<QString> DocumentDefaultValues::*;
using FlagMember = bool DocumentDefaultValues::*;

struct Field {
    const QString &key;
    std::variant<TextMember, FlagMember> member;
};

// The 22 keys in the order they are written and removed.
const std::array<Field, 22> &fields()
{
    using V = DocumentDefaultValues;
    namespace K = SettingsKeys;
    static const std::array<Field, 22> table{{
        {K::providerNameValue, &V::providerNameValue},
        {K::appleIDValue, &V::appleIDValue},
        {K::lastUsedIdentity, &V::lastUsedIdentity},
        {K::appPassValue, &V::appPassValue},
        {K::createDiskImage, &V::createDiskImage},
        {K::useDropDMGForImages, &V::useDropDMGForImages},
        {K::dropDMGConfigName, &V::dropDMGConfigName},
        {K::allowAppleEvents, &V::allowAppleEvents},
        {K::allowCalendars, &V::allowCalendars},
        {K::allowAudio, &V::allowAudio},
        {K::allowCamera, &V::allowCamera},
        {K::allowLocation, &V::allowLocation},
        {K::allowPhotos, &V::allowPhotos},
        {K::allowAddressBook, &V::allowAddressBook},
        {K::allowFrameworks, &V::allowFrameworks},
        {K::allowJITCode, &V::allowJITCode},
        {K::allowUnsignedExecMem, &V::allowUnsignedExecMem},
        {K::allowDYLDEnvVariables, &V::allowDYLDEnvVariables},
        {K::disableMemProtection, &V::disableMemProtection},
        {K::isDebuggingTool, &V::isDebuggingTool},
        {K::dontClearLogEachTime, &V::dontClearLogEachTime},
        {K::dontSignEnclosures, &V::dontSignEnclosures},
    }};
    return table;
}

} // namespace

bool registerApplicationSettings(Defaults &defaults)
{
    static std::once_flag once;
    bool registered = false;
    std::call_once(once, [&] {
        defaults.registerDefaults(SettingsKeys::registeredSettings());
        registered = true;
    });
    return registered;
}

bool write(Defaults &defaults, const DocumentDefaultValues &values, QString *error)
{
    QList<std::pair<QString, QVariant>> entries;
    entries.reserve(qsizetype(fields().size()));
    for (const Field &field : fields()) {
        if (const auto *text = std::get_if<TextMember>(&field.member))
            entries.append({field.key, (values.**text).value_or(QString())});
        else
            entries.append({field.key, values.*std::get<FlagMember>(field.member)});
    }
    return defaults.setValues(entries, error);
}

bool remove(Defaults &defaults, QString *error)
{
    QStringList keys;
    for (const Field &field : fields())
        keys.append(field.key);
    return defaults.removeKeys(keys, error);
}

DocumentDefaultValues read(const Defaults &defaults)
{
    DocumentDefaultValues values;
    for (const Field &field : fields()) {
        if (const auto *text = std::get_if<TextMember>(&field.member)) {
            if (defaults.value(field.key).isValid())
                values.**text = defaults.stringValue(field.key);
        } else {
            values.*std::get<FlagMember>(field.member) = defaults.boolValue(field.key);
        }
    }
    return values;
}

std::optional<QString> identityToSelect(const DocumentDefaultValues &values, const QStringList &identities)
{
    if (identities.size() < 2 || !values.lastUsedIdentity || !identities.contains(*values.lastUsedIdentity))
        return std::nullopt;
    return values.lastUsedIdentity;
}

std::optional<QString> dropDMGConfigToSelect(
    const DocumentDefaultValues &values, const QStringList &knownConfigNames)
{
    if (!values.dropDMGConfigName || !knownConfigNames.contains(*values.dropDMGConfigName))
        return std::nullopt;
    return values.dropDMGConfigName;
}

} // namespace DocumentDefaults
