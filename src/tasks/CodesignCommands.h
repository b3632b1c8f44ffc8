#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The codesign command lines, built here and nowhere else. Every signature has the hardened
// runtime, a secure timestamp and both SHA-1 and SHA-256 code directories.
namespace CodesignCommands {

inline const QString toolPath = QStringLiteral("/usr/bin/codesign");
inline const QString identityPrefix = QStringLiteral("Developer ID Application: ");

// Read from the settings by the caller at every signing command.
struct Options {
    bool force = false;
    bool deep = false;
};

// The signing identity for an identity name as the window lists it.
QString applicationIdentity(const QString &identityName);

// A nested item; every member gets the same entitlements file.
QStringList signMember(
    const QString &memberPath, const QString &identityName, const QString &entitlementsPath, Options options);
// Displays the signature of one architecture's slice (all of a non-Mach-O item's with arch empty):
// "CDHash=" on standard error.
QStringList display(const QString &path, const QString &arch);
// Verifies a signature that was just made: status 0 only when the item carries a valid one.
QStringList verify(const QString &path);

// The item itself; a disk image is signed without entitlements. Note the order: here
// "--entitlements" comes before "--timestamp", for members after it.
QStringList signItem(const QString &itemPath, const QString &identityName,
    const std::optional<QString> &entitlementsPath, Options options);

} // namespace CodesignCommands
