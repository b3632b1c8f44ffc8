/*
 * Keeps the list of notary services and answers from it: a setting's name to its service, a
 * service to its row, and an Automatic choice to the client that will run. The lookups walk one
 * constant table whose first row doubles as the fallback, so row order carries meaning. A run
 * reads the choice with configured, gathers what the computer offers with toolsOn and settles both
 * in resolved. The API key is read from the settings in one place, which toolsOn shares.
 */
#include "job/NotaryServices.h"

#include "job/ApplicationContext.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"

namespace NotaryServices {

// Built on the first call and kept until the program ends, so the references rowOf hands out stay
// valid. Moving Automatic from the top would change what configured and rowOf fall back to.
const QList<Row> &table()
{
    static const QList<Row> rows{
        {NotaryService::Automatic, QStringLiteral("automatic"), QStringLiteral("Automatic")},
        {NotaryService::Altool, QStringLiteral("altool"), QStringLiteral("altool (Apple ID)")},
        {NotaryService::Notarytool, QStringLiteral("notarytool"),
            QStringLiteral("notarytool (profile or key file)")},
        {NotaryService::Api, QStringLiteral("api"), QStringLiteral("Notary API (API key)")},
    };
    return rows;
}

// The comparison is exact and case-sensitive: "altool" is found, "Altool" gives nullopt, and the
// caller decides what that means.
std::optional<NotaryService> named(const QString &name)
{
    for (const Row &row : table()) {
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
    // Reached just for a service without a row, so one added to the enum but not to the table
    // would show as Automatic.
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

NotaryService resolved(NotaryService choice, const NotaryTools &tools)
{
    // An explicit choice wins even when its tool is absent; the tools are weighed for Automatic
    // alone.
    if (choice != NotaryService::Automatic)
        return choice;
    if (tools.altoolNotarizes)
        return NotaryService::Altool;
    if (tools.xcodeHasNotarytool)
        return NotaryService::Notarytool;
    if (tools.apiKeyConfigured)
        return NotaryService::Api;
    return NotaryService::Altool;
}

NotaryTools toolsOn(const ApplicationContext &context)
{
    NotaryTools tools;
    // Version 4 still counts and 5 does not. The path is tested first, so without an altool the
    // version number is not consulted.
    tools.altoolNotarizes =
        !context.altoolPath().isEmpty() && context.altoolVersionNumber() <= lastNotarizingAltoolVersion;
    tools.xcodeHasNotarytool = context.hasNotarytool();
    const APIKeyCredentials key = apiKeyCredentials(context.defaults());
    // The IDs arrive trimmed, so a setting of blanks counts as unset. Whether the private key can
    // be read is not checked here.
    tools.apiKeyConfigured = !key.issuerID.isEmpty() && !key.keyID.isEmpty();
    return tools;
}

QString usageLine(NotaryService service, const NotaryCredentials &credentials, bool chosenAutomatically)
{
    // The last branch takes whatever is neither an Apple ID nor an API key as a profile; std::get
    // would throw for a further kind of credentials, which needs a branch of its own.
    QString who;
    if (const auto *account = std::get_if<AppleIDCredentials>(&credentials))
        who = QStringLiteral("Apple ID %1, keychain item %2").arg(account->appleID, account->keychainItem);
    else if (const auto *key = std::get_if<APIKeyCredentials>(&credentials))
        who = key->privateKeyPath.isEmpty()
            ? QStringLiteral("API key %1 from the keyring").arg(key->keyID)
            : QStringLiteral("API key %1 from %2").arg(key->keyID, key->privateKeyPath);
    else
        who =
            QStringLiteral("keychain profile %1").arg(std::get<ProfileCredentials>(credentials).profileName);
    const QString client =
        service == NotaryService::Api ? QStringLiteral("the Notary API") : rowOf(service).name;
    // One arg call fills the three places together, so a percent sign inside a path or profile
    // name is not taken for a place marker. Notarytool chosen automatically with profile ci gives
    // "Notarizing with notarytool (chosen automatically), keychain profile ci".
    return QStringLiteral("Notarizing with %1%2, %3")
        .arg(client, chosenAutomatically ? QStringLiteral(" (chosen automatically)") : QString(), who);
}

APIKeyCredentials apiKeyCredentials(const Defaults &defaults)
{
    APIKeyCredentials key;
    key.issuerID = defaults.stringValue(SettingsKeys::apiIssuerID).trimmed();
    key.keyID = defaults.stringValue(SettingsKeys::apiKeyID).trimmed();
    key.privateKeyPath = defaults.stringValue(SettingsKeys::apiKeyFile);
    // A key file takes precedence: the keyring name is filled in just when no path is set and
    // there is an ID to build it from, as K1 gives AuthKey_K1.
    if (key.privateKeyPath.isEmpty() && !key.keyID.isEmpty())
        key.storedKeyName = storedKeyName(key.keyID);
    return key;
}

std::optional<ProvidersUnavailable> providersUnavailable(NotaryService service)
{
    if (service == NotaryService::Notarytool) {
        // clang-format off
        return ProvidersUnavailable{QStringLiteral("Team Comes from the Credentials"),
            QStringLiteral("With notarytool there is no provider to choose: the team is the one of the keychain profile or of the API key."),
            QStringLiteral("You do not need to enter anything into this field with notarytool: the team is the one of the keychain profile or of the API key.")};
        // clang-format on
    }
    // Altool, and Automatic before it is resolved, give nullopt, meaning that nothing rules out a
    // choice of provider.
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
