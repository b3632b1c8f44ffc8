#include "job/ApiKeyImport.h"

#include "job/ApiKeySource.h"
#include "job/CredentialStore.h"
#include "job/NotaryServices.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"

namespace ApiKeyImport {

namespace {
// What every .p8 file of App Store Connect starts with (PKCS#8, PEM).
const QByteArray privateKeyHeader = QByteArrayLiteral("-----BEGIN PRIVATE KEY-----");
} // namespace

Result<void> storeKey(CredentialStore &store, const QString &keyID, const QString &keyFile)
{
    if (keyID.trimmed().isEmpty())
        return Result<void>::failure(QStringLiteral("Enter the key ID before importing its private key."));
    APIKeyCredentials credentials;
    credentials.keyID = keyID.trimmed();
    credentials.privateKeyPath = keyFile;
    const Result<QByteArray> key = ApiKeyFileSource().privateKey(credentials);
    if (!key)
        return Result<void>::failure(key.error());
    if (!key->trimmed().startsWith(privateKeyHeader))
        return Result<void>::failure(
            QStringLiteral("The file '%1' does not hold a private key (a .p8 file from App Store Connect).")
                .arg(keyFile));
    return store.write(NotaryServices::storedKeyName(credentials.keyID), *key);
}

void useStoredKey(Defaults &defaults, const QString &keyID)
{
    defaults.setValue(SettingsKeys::apiKeyID, keyID.trimmed());
    defaults.remove(SettingsKeys::apiKeyFile);
}

Result<void> forgetKey(CredentialStore &store, const QString &keyID)
{
    return store.remove(NotaryServices::storedKeyName(keyID.trimmed()));
}

} // namespace ApiKeyImport
