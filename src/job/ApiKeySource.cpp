#include "job/ApiKeySource.h"

#include <QFile>

Result<QByteArray> ApiKeyFileSource::privateKey(const APIKeyCredentials &credentials) const
{
    if (credentials.privateKeyPath.isEmpty())
        return Result<QByteArray>::failure(QStringLiteral("No private key file is set for the API key."));
    QFile file(credentials.privateKeyPath);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QByteArray>::failure(QStringLiteral("The private key file '%1' could not be read: %2")
                                               .arg(credentials.privateKeyPath, file.errorString()));
    QByteArray key = file.read(largestKeyFile + 1);
    if (key.size() > largestKeyFile)
        return Result<QByteArray>::failure(QStringLiteral("The file '%1' is too large to be a private key.")
                                               .arg(credentials.privateKeyPath));
    return key;
}
