#pragma once

#include "PresignedLogUrl.h"
#include "RequestStore.h"

#include <QString>

#include <functional>

// What the service's route groups (altool's, the REST API, the S3 side) share.
struct ServiceContext {
    QString stateFolder;
    QString keysFolder; // ROOT/sim/keys: the public halves of the API keys
    RequestStore &store;
    const PresignedLogUrl &logUrls;
    // Judges the uploaded request after the delay (seconds from now).
    std::function<void(const QString &uuid, double delaySeconds)> scheduleJudging;
    // http://127.0.0.1:PORT
    std::function<QString()> baseUrl;
};
