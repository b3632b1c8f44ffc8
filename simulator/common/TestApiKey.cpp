/*
 * Builds the paths of the key folder and of the two key files from their parts, without touching
 * the file system.
 */
#include "TestApiKey.h"

namespace TestApiKey {

QString folder(const QString &root)
{
    return root + QStringLiteral("/sim/keys");
}

QString privateKeyPath(const QString &keysFolder, const QString &id)
{
    return keysFolder + QStringLiteral("/AuthKey_") + id + QStringLiteral(".p8");
}

QString publicKeyPath(const QString &keysFolder, const QString &id)
{
    return keysFolder + QStringLiteral("/AuthKey_") + id + QStringLiteral(".pub");
}

} // namespace TestApiKey
