#pragma once

#include <QString>
#include <QStringList>

// The xattr command line, built here and nowhere else.
namespace XattrCommands {

inline const QString toolPath = QStringLiteral("/usr/bin/xattr");

// Removes every extended attribute below the item, acting on symbolic links themselves.
QStringList clearAll(const QString &itemPath);

} // namespace XattrCommands
