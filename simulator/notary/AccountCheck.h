#pragma once

#include "Scenario.h"
#include "ServiceError.h"

#include <QString>

#include <variant>

// The caller of a request, once its Apple ID and password are known to be good.
struct Caller {
    Account account;
    Provider team; // empty for requests that need no team
};

// Checks the credentials against the scenario's accounts and settles the team: the provider
// named, or the account's only team. An account with several teams must name one.
std::variant<Caller, ServiceError> checkAccount(const Scenario &scenario, const QString &appleID,
    const QString &password, const QString &provider, bool needsTeam);
