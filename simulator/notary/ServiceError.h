#pragma once

#include <QString>

// A refusal of the service, sent as {"exitStatus", "code", "message"} with an HTTP status.
struct ServiceError {
    int httpStatus = 400;
    int exitStatus = 1; // what altool exits with
    int code = 0; // the product-error code
    QString message;
};
