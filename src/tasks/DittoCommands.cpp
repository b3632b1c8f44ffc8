/*
 * Builds the argument list that makes ditto pack a bundle: switches, source, then archive.
 */
#include "tasks/DittoCommands.h"

namespace DittoCommands {

QStringList zipKeepingParent(const QString &bundlePath, const QString &archivePath)
{
    return {
        QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--keepParent"), bundlePath, archivePath};
}

} // namespace DittoCommands
