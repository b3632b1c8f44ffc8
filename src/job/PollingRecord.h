#pragma once

#include "job/NotaryClient.h"

#include <QString>

// What the status queries of one upload need, handed from pass to pass unchanged: the account
// (for altool the Apple ID, the keychain item's name, never a password, and the provider short
// name, empty for none), the submission's id and the clamped polling delay.
struct PollingRecord {
    NotaryCredentials credentials;
    QString requestUUID;
    double pollingDelay = 30; // seconds, clamped
};
