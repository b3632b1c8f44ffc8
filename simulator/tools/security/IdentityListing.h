#pragma once

#include "Scenario.h"

#include <QList>
#include <QString>

// The listing of `security find-identity`: numbered lines with the SHA-1 and the common name in
// double quotes, closed by a count line.
namespace IdentityListing {

// Only the valid identities (find-identity -v).
QString validOnly(const QList<KeychainIdentity> &identities);

// Every identity, then the valid ones (find-identity without -v), under the policy's heading.
QString full(const QList<KeychainIdentity> &identities, const QString &policyName);

} // namespace IdentityListing
