#pragma once

#include <QString>

// Unpacks a zip archive into a folder that must not exist yet: files with their modes, folders,
// and symbolic links stored as links (as ditto writes them). Entries that would land outside the
// folder or pass through a link are refused; on failure nothing is left behind.
namespace ZipExtractor {

bool isZip(const QString &path);
bool extract(const QString &archivePath, const QString &destination, QString *error);

} // namespace ZipExtractor
