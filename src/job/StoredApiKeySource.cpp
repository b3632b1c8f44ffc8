/*
 * Chooses where an API key's private key is read: a file path wins over a stored key name, and
 * with neither set the file source still gives the answer.
 */
#include "job/StoredApiKeySource.h"

#include "job/ApplicationContext.h"
#include "job/CredentialStore.h"

Result<QByteArray> StoredApiKeySource::privateKey(const APIKeyCredentials &credentials) const
{
    if (!credentials.privateKeyPath.isEmpty() || credentials.storedKeyName.isEmpty())
        return m_files.privateKey(credentials);
    Result<QByteArray> stored = m_context.credentialStore().read(credentials.storedKeyName);
    if (!stored) {
        // Names the key ID and keeps the store's own error text at the end.
        return Result<QByteArray>::failure(
            QStringLiteral("The private key of API key %1 could not be read from the keyring: %2")
                .arg(credentials.keyID, stored.error()));
    }
    return stored;
}
