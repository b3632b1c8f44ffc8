#include "tasks/XattrCommands.h"

namespace XattrCommands {

QStringList clearAll(const QString &itemPath)
{
    return {QStringLiteral("-r"), QStringLiteral("-c"), QStringLiteral("-s"), itemPath};
}

} // namespace XattrCommands
