/*
 * Keeps one table of notary services and answers from it: a settings name becomes a service, a
 * service becomes its row, and the first row stands in wherever nothing matches. The API key
 * credentials are put together here too, from a key file when one is set and otherwise from the
 * name of a keyring entry.
 */
#include "job/NotaryServices.h"

#include "job/SettingsKeys.h"
#include "platform/Defaults.h"

namespace NotaryServices {

// Built on the first call and unchanged afterwards, so the references rowOf() hands out stay
// valid. Moving another row to the top changes the default service.
const QList<Row> &table()
{
    static const QList<Row> rows{
        {NotaryService::Altool, QStringLiteral("altool"), QStringLiteral("altool (Apple ID)")},
        {NotaryService::Api, QStringLiteral("api"), QStringLiteral("Notary API (API key)")},
    };
    return rows;
}

std::optional<NotaryService> named(const QString &name)
{
    for (const Row &row : table()) {
        // Exact, case-sensitive match: "api" is found, "API" is not.
        if (row.name == name)
            return row.service;
    }
    return std::nullopt;
}

const Row &rowOf(NotaryService service)
{
    for (const Row &row : table()) {
        if (row.service == service)
            return row;
    }
    return table().first();
}

QStringList names()
{
    QStringList list;
    for (const Row &row : table())
        list.append(row.name);
    return list;
}

NotaryService configured(const Defaults &defaults)
{
    return named(defaults.stringValue(SettingsKeys::notaryService)).value_or(table().first().service);
}

APIKeyCredentials apiKeyCredentials(const Defaults &defaults)
{
    APIKeyCredentials key;
    key.issuerID = defaults.stringValue(SettingsKeys::apiIssuerID).trimmed();
    key.keyID = defaults.stringValue(SettingsKeys::apiKeyID).trimmed();
    key.privateKeyPath = defaults.stringValue(SettingsKeys::apiKeyFile);
    // A key file wins over the keyring. With no file and the id "AB12" the name becomes
    // "AuthKey_AB12"; with neither, it is left unset.
    if (key.privateKeyPath.isEmpty() && !key.keyID.isEmpty())
        key.storedKeyName = storedKeyName(key.keyID);
    return key;
}

std::optional<ProvidersUnavailable> providersUnavailable(NotaryService service)
{
    if (service != NotaryService::Api)
        return std::nullopt;
    // clang-format off
    return ProvidersUnavailable{QStringLiteral("Team Comes from the API Key"),
        QStringLiteral("With the Notary API there is no provider to choose: the team is the one the API key was created for in App Store Connect."),
        QStringLiteral("You do not need to enter anything into this field with the Notary API: the team is the one the API key was created for.")};
    // clang-format on
}

QString storedKeyName(const QString &keyID)
{
    return QStringLiteral("AuthKey_%1").arg(keyID);
}

} // namespace NotaryServices
