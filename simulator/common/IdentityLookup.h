#pragma once

#include "CodeSigner.h"
#include "platform/Result.h"

#include <QString>

// Finds the identity a "-s" / "--sign" argument names in the simulated keychain, with the real
// tools' refusal texts ("NAME: no identity found", "NAME: ambiguous (matches ...)").
namespace IdentityLookup {

// Code signing sees only identities that can sign code; an Installer identity is not one of
// them (and productsign sees only Installer identities).
enum class Purpose { CodeSigning, PackageSigning };

Result<SigningIdentity> find(const QString &nameOrHash, Purpose purpose = Purpose::CodeSigning);

} // namespace IdentityLookup
