/*
 * Decides who is calling and for which team, answering with either a caller or the error to send
 * back. Credentials come first, and the team is settled only if the request needs one, so an
 * account without teams can still make other requests. The first rule that fails determines the
 * answer.
 */
#include "AccountCheck.h"

namespace {

const int httpUnauthorized = 401;
const int httpForbidden = 403;
const int authenticationCode = -20101;
const int providerCode = 1627;
const int contractsCode = 1048;

ServiceError badCredentials()
{
    return {httpUnauthorized, 1, authenticationCode,
        QStringLiteral("Your Apple ID or password was entered incorrectly.")};
}

const Account *findAccount(const Scenario &scenario, const QString &appleID)
{
    // The result points into the scenario, so it is valid only while the scenario lives. Letter
    // case is ignored, and the first match wins.
    for (const Account &account : scenario.accounts) {
        if (account.appleID.compare(appleID, Qt::CaseInsensitive) == 0)
            return &account;
    }
    return nullptr;
}

std::variant<Provider, ServiceError> settleTeam(const Account &account, const QString &provider)
{
    // A named provider must match exactly, including case, even when the account has just one
    // team.
    if (!provider.isEmpty()) {
        for (const Provider &team : account.teams) {
            if (team.providerShortname == provider)
                return team;
        }
        return ServiceError{httpForbidden, 1, providerCode,
            QStringLiteral("The provider \"%1\" is not associated with your Apple ID account. "
                           "Please contact us if you have questions or need help.")
                .arg(provider)};
    }
    if (account.teams.size() == 1)
        return account.teams.first();
    if (account.teams.isEmpty())
        return ServiceError{httpForbidden, 1, contractsCode,
            QStringLiteral("You must first sign the relevant contracts online.")};
    // Several teams and no name given: the caller has to choose, so no team is picked for it.
    return ServiceError{httpForbidden, 1, providerCode,
        QStringLiteral("Your Apple ID account is attached to other iTunes providers. You will need "
                       "to specify which provider you intend to submit content to by using the "
                       "-itc_provider command. Please contact us if you have questions or need "
                       "help.")};
}

} // namespace

std::variant<Caller, ServiceError> checkAccount(const Scenario &scenario, const QString &appleID,
    const QString &password, const QString &provider, bool needsTeam)
{
    const Account *account = findAccount(scenario, appleID);
    // An unknown Apple ID and a wrong password get the same error, so the answer does not tell
    // which one was wrong.
    if (!account || account->password != password)
        return badCredentials();
    // The account is copied, so the caller does not depend on the scenario staying alive.
    Caller caller{*account, {}};
    if (!needsTeam)
        return caller;
    std::variant<Provider, ServiceError> team = settleTeam(*account, provider);
    if (const ServiceError *error = std::get_if<ServiceError>(&team))
        return *error;
    caller.team = std::get<Provider>(team);
    return caller;
}
