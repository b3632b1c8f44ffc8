#pragma once

#include <QString>
#include <QStringList>

// The ditto command line, built here and nowhere else.
namespace DittoCommands {

inline const QString toolPath = QStringLiteral("/usr/bin/ditto");

// A zip archive whose top level is the bundle folder itself.
QStringList zipKeepingParent(const QString &bundlePath, const QString &archivePath);

} // namespace DittoCommands
