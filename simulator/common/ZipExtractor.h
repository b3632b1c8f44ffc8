#pragma once

#include <QString>

// Extracts a zip archive into a folder the way ditto -x -k does, restoring Unix modes and
// symbolic links. Entries whose names would land outside the folder, or pass through a link,
// are refused.
class ZipExtractor final {
public:
    static bool extract(const QString &archive, const QString &destination, QString *error);
};
