#pragma once

#include <QString>

// Writes a zip archive of a file or folder tree the way ditto -c -k does: Unix modes in the
// external attributes, symbolic links stored as links (the target as the entry's data), an entry
// for every folder, names in UTF-8.
class ZipWriter final {
public:
    // keepParent puts the item itself at the top of the archive; otherwise a folder's contents.
    static bool write(const QString &source, const QString &archive, bool keepParent, QString *error);
};
