#pragma once

#include <QString>

// The simulator's own App Store Connect API key, made for each root when it is installed (the
// key pair is never built in): the private key is ROOT/sim/keys/AuthKey_KEYID.p8 (PKCS#8 PEM, as
// App Store Connect hands it out), its public half ROOT/sim/keys/AuthKey_KEYID.pub, which is all
// the notary service reads. The default scenario lists it for the default team.
namespace TestApiKey {

inline constexpr char keyID[] = "SIMKEY2X9R";
inline constexpr char issuerID[] = "5a7e0c21-3f4b-4d8e-9c6a-1b2d3e4f5a6b";
inline constexpr char team[] = "AB12CD34EF";

// ROOT/sim/keys
QString folder(const QString &root);
// KEYS/AuthKey_KEYID.p8 and KEYS/AuthKey_KEYID.pub in a keys folder.
QString privateKeyPath(const QString &keysFolder, const QString &id);
QString publicKeyPath(const QString &keysFolder, const QString &id);

} // namespace TestApiKey
