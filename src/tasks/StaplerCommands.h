#pragma once

#include <QString>
#include <QStringList>

// The stapler command line, built here and nowhere else; stapler is reached through xcrun.
namespace StaplerCommands {

inline const QString toolPath = QStringLiteral("/usr/bin/xcrun");

QStringList staple(const QString &itemPath);
// Checks that the item carries a ticket that fits it.
QStringList validate(const QString &itemPath);

} // namespace StaplerCommands
