#pragma once

#include <QString>
#include <QStringList>

// The pkgutil command line, built here and nowhere else.
namespace PkgutilCommands {

inline const QString toolPath = QStringLiteral("/usr/sbin/pkgutil");

// Lays the flat package out in folder (which must not exist yet), its payloads expanded: each
// component's installed tree under folder/COMPONENT.pkg/Payload.
QStringList expandFull(const QString &packagePath, const QString &folder);

} // namespace PkgutilCommands
