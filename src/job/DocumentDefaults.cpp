/*
 * Saves, removes and reads back the window values a new document starts with, one settings key per
 * role. All three walk DocumentDefaultRecord::order and build keys through keyOf, so they cover
 * the same keys. The two selection functions then decide whether a saved popup title can still be
 * chosen from the current list.
 */
#include "job/DocumentDefaults.h"

#include "job/SettingsKeys.h"
#include "platform/Defaults.h"

#include <mutex>

namespace DocumentDefaults {

namespace {

QString keyOf(WindowRole role)
{
    return QString::fromLatin1(DocumentDefaultRecord::settingsKeyOf(role));
}

} // namespace

bool registerApplicationSettings(Defaults &defaults)
{
    // The flag is shared by the whole process, not kept per store: only the first call registers,
    // and later calls return false even for another Defaults.
    static std::once_flag once;
    bool registered = false;
    std::call_once(once, [&] {
        defaults.registerDefaults(SettingsKeys::registeredSettings());
        registered = true;
    });
    return registered;
}

Result<void> write(Defaults &defaults, const DocumentDefaultValues &values)
{
    QList<std::pair<QString, QVariant>> entries;
    entries.reserve(qsizetype(DocumentDefaultRecord::order.size()));
    for (const WindowRole role : DocumentDefaultRecord::order) {
        // A text without a value is stored as an empty string, so its key exists afterwards and
        // read() does not skip it.
        if (role.kind() == WindowRole::Kind::Text)
            entries.append({keyOf(role), values.texts[role.index()].value_or(QString())});
        else
            entries.append({keyOf(role), values.boxes[role.index()]});
    }
    return defaults.setValues(entries);
}

Result<void> remove(Defaults &defaults)
{
    QStringList keys;
    for (const WindowRole role : DocumentDefaultRecord::order)
        keys.append(keyOf(role));
    return defaults.removeKeys(keys);
}

DocumentDefaultValues read(const Defaults &defaults)
{
    DocumentDefaultValues values;
    for (const WindowRole role : DocumentDefaultRecord::order) {
        const QString key = keyOf(role);
        // A key without a value leaves the field as DocumentDefaultValues initialised it.
        if (!defaults.value(key).isValid())
            continue;
        if (role.kind() == WindowRole::Kind::Text)
            values.texts[role.index()] = defaults.stringValue(key);
        else
            values.boxes[role.index()] = defaults.boolValue(key);
    }
    return values;
}

std::optional<QString> identityToSelect(const DocumentDefaultValues &values, const QStringList &identities)
{
    const std::optional<QString> &saved = values.text(TextRole::identitiesPopupTitle);
    // With fewer than two identities nothing is selected, even if the saved one is the single
    // entry.
    if (identities.size() < 2 || !saved || !identities.contains(*saved))
        return std::nullopt;
    return saved;
}

std::optional<QString> dropDMGConfigToSelect(
    const DocumentDefaultValues &values, const QStringList &knownConfigNames)
{
    const std::optional<QString> &saved = values.text(TextRole::dropDMGConfigsPopupTitle);
    // Unlike identities, a single known name is enough here.
    if (!saved || !knownConfigNames.contains(*saved))
        return std::nullopt;
    return saved;
}

} // namespace DocumentDefaults
