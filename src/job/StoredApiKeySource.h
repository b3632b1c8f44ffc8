#pragma once

#include "job/ApiKeySource.h"

class ApplicationContext;

// The private key from where the credentials say: the .p8 file when they name one (read at each
// use), else the key imported into the application's keyring under their storedKeyName (the
// context's store at the time of the request).
class StoredApiKeySource final : public ApiKeySource {
public:
    // The context must outlive the source.
    explicit StoredApiKeySource(const ApplicationContext &context)
        : m_context(context)
    {
    }

    Result<QByteArray> privateKey(const APIKeyCredentials &credentials) const override;

private:
    const ApplicationContext &m_context;
    ApiKeyFileSource m_files;
};
