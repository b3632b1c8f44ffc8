#pragma once

#include <QString>
#include <QStringList>

// The productsign command line, built here and nowhere else.
namespace ProductsignCommands {

inline const QString toolPath = QStringLiteral("/usr/bin/productsign");
inline const QString identityPrefix = QStringLiteral("Developer ID Installer: ");

// The installer identity paired with an application identity by their common name.
QString installerIdentity(const QString &identityName);

// Writes the signed copy of the package to outputPath; the package itself is left alone.
QStringList sign(const QString &packagePath, const QString &outputPath, const QString &identityName);

} // namespace ProductsignCommands
