/*
 * Builds the productsign argument list; the identity name must come without the prefix, which is
 * added here each time.
 */
#include "tasks/ProductsignCommands.h"

namespace ProductsignCommands {

QString installerIdentity(const QString &identityName)
{
    return identityPrefix + identityName;
}

QStringList sign(const QString &packagePath, const QString &outputPath, const QString &identityName)
{
    return {QStringLiteral("--sign"), installerIdentity(identityName), packagePath, outputPath};
}

} // namespace ProductsignCommands
