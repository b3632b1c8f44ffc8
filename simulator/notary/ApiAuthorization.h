#pragma once

#include "Scenario.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <variant>

// The REST API's bearer tokens, checked as App Store Connect checks them, against the keys the
// scenario lists (their public halves in keysFolder):
//   header alg "ES256", typ "JWT", kid a listed key that is not revoked;
//   claims iss the key's issuer, aud "appstoreconnect-v1", exp - iat at most 1200 s, exp in the
//   future, iat no more than 60 s from now either way;
//   the signature exactly 64 bytes r||s, valid for the key.
// Answers the key, or why the token was refused (for the service's log: the caller only ever
// hears App Store Connect's 401).
std::variant<ApiKey, QString> authorizeBearer(const QByteArray &authorization, const Scenario &scenario,
    const QString &keysFolder, const QDateTime &now);

namespace ApiTokenRules {
inline constexpr qint64 maximumLifetimeSeconds = 1200;
inline constexpr qint64 issuedAtToleranceSeconds = 60;
} // namespace ApiTokenRules
