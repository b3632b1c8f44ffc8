#pragma once

#include "job/NotaryClient.h"

#include <QString>

#include <chrono>

// What the status queries of one upload need, handed from pass to pass unchanged: the account
// (for altool the Apple ID, the keychain item's name, never a password, and the provider short
// name, empty for none), the submission's id and the clamped polling delay.
struct PollingRecord {
    NotaryCredentials credentials;
    QString requestUUID;
    double pollingDelay = 30; // seconds, clamped
    QString archiveSha256; // hex, of the file uploaded: the notary log must name the same
    // On the job's clock: past it the job stops waiting and leaves the submission to Resume.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Network and server faults met so far: they back off and wait, counted apart from the
    // other query errors and never taken for a verdict.
    uint serviceFaults = 0;
};
