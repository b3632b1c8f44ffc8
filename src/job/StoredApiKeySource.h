#pragma once

#include "job/ApiKeySource.h"

class CredentialStore;

// The private key from where the credentials say: the .p8 file when they name one (read at each
// use), else the key imported into the keyring under their storedKeyName.
class StoredApiKeySource final : public ApiKeySource {
public:
    // The store must outlive the source.
    explicit StoredApiKeySource(CredentialStore &store)
        : m_store(store)
    {
    }

    Result<QByteArray> privateKey(const APIKeyCredentials &credentials) const override;

private:
    CredentialStore &m_store;
    ApiKeyFileSource m_files;
};
