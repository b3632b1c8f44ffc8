#pragma once

#include "job/NotaryClient.h"
#include "platform/Result.h"

#include <QByteArray>

// Where the private key of an App Store Connect API key comes from. The REST client asks for it at
// each request that needs a token and keeps it no longer than that request; the key never goes into
// a log, a setting or an argument list.
//
// The default reads the .p8 file the credentials name (as notarytool's --key does, so a machine
// without a Secret Service works). A credential store that holds imported keys implements this
// interface too, answering for credentials with a storedKeyName.
class ApiKeySource {
public:
    virtual ~ApiKeySource() = default;
    // The PEM text of the P-256 private key ("-----BEGIN PRIVATE KEY-----..."), or why there is
    // none, in words fit to show (never the key's content). Called on a background thread.
    virtual Result<QByteArray> privateKey(const APIKeyCredentials &credentials) const = 0;
};

// Reads credentials.privateKeyPath at each use.
class ApiKeyFileSource final : public ApiKeySource {
public:
    // A .p8 file is a few hundred bytes; anything much larger is not a key.
    static constexpr qint64 largestKeyFile = 64 * 1024;

    Result<QByteArray> privateKey(const APIKeyCredentials &credentials) const override;
};
