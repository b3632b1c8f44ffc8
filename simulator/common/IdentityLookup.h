#pragma once

#include "CodeSigner.h"
#include "platform/Result.h"

#include <QString>

// Finds the identity a "-s" / "--sign" argument names in the simulated keychain, with the real
// tools' refusal texts ("NAME: no identity found", "NAME: ambiguous (matches ...)").
namespace IdentityLookup {

Result<SigningIdentity> find(const QString &nameOrHash);

} // namespace IdentityLookup
