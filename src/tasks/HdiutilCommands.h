#pragma once

#include "tasks/TavoTaskResponse.h"

#include <QString>
#include <QStringList>

#include <optional>

// The hdiutil command lines, built here and nowhere else, and the mount point in an attach report.
namespace HdiutilCommands {

inline const QString toolPath = QStringLiteral("/usr/bin/hdiutil");

// A zlib-compressed read-only image of the source folder, overwriting any file at imagePath.
QStringList create(const QString &imagePath, const QString &volumeName, const QString &sourceFolder);
// Mounts without checksum verification, Finder window or automatic opening.
QStringList attach(const QString &imagePath);
// The same, read-only and kept out of the Finder's sight: for looking inside an image.
QStringList attachReadOnly(const QString &imagePath);
QStringList detach(const QString &mountPoint);

// After attach: the text after the last tab of standard output (all of it without a tab),
// trimmed; absent when the run failed or there is no such text.
std::optional<QString> mountPoint(const TavoTaskResponse &attachResponse);

} // namespace HdiutilCommands
