/*
 * Builds the xcrun argument lists for stapling; "stapler" leads because xcrun takes the tool's
 * name before its arguments.
 */
#include "tasks/StaplerCommands.h"

namespace StaplerCommands {

QStringList staple(const QString &itemPath)
{
    return {QStringLiteral("stapler"), QStringLiteral("staple"), QStringLiteral("-v"), itemPath};
}

QStringList validate(const QString &itemPath)
{
    return {QStringLiteral("stapler"), QStringLiteral("validate"), QStringLiteral("-v"), itemPath};
}

} // namespace StaplerCommands
