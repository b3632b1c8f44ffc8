/*
 * Builds the pkgutil argument list: the option, the package, then the destination folder.
 */
#include "tasks/PkgutilCommands.h"

namespace PkgutilCommands {

QStringList expandFull(const QString &packagePath, const QString &folder)
{
    return {QStringLiteral("--expand-full"), packagePath, folder};
}

} // namespace PkgutilCommands
