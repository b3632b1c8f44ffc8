#pragma once

#include "platform/Result.h"

#include <QString>

class CredentialStore;
class Defaults;

// Moving an API key's private key from its .p8 file into the keyring, and out of it again. The
// settings then name no file, and the jobs read the key from the keyring (NotaryServices).
namespace ApiKeyImport {

// Any thread but a window's: reads the .p8 file and stores its key under the key id's entry.
// Fails with why not (the file and the settings are untouched then).
Result<void> storeKey(CredentialStore &store, const QString &keyID, const QString &keyFile);
// Main thread, after storeKey succeeded: the settings name the key id and no file any more.
void useStoredKey(Defaults &defaults, const QString &keyID);
// Any thread but a window's: removes the key id's entry from the keyring.
Result<void> forgetKey(CredentialStore &store, const QString &keyID);

} // namespace ApiKeyImport
