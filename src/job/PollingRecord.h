#pragma once

#include "tasks/AltoolCommands.h"

#include <QString>

// What the status queries of one upload need, handed from pass to pass unchanged.
struct PollingRecord {
    QString appleID;
    QString appPassword; // the keychain item's name, never a password
    QString requestUUID;
    double pollingDelay = 30; // seconds, clamped
    QString providerName; // empty: none

    NotaryCredentials credentials() const { return {appleID, appPassword, providerName}; }
};
