#pragma once

#include <QString>
#include <QStringList>

// The stapler command line, built here and nowhere else; stapler is reached through xcrun.
namespace StaplerCommands {

inline const QString toolPath = QStringLiteral("/usr/bin/xcrun");

QStringList staple(const QString &itemPath);

} // namespace StaplerCommands
