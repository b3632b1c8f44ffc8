#pragma once

#include <QString>

#include <optional>

// File-manager operations on whole trees. None of them follows a symbolic link inside the tree:
// links are copied as links and removed as links, so nothing outside the tree is ever changed.
namespace FileTree {

// An error's description, or nothing when the operation succeeded.
using Outcome = std::optional<QString>;

// Copies from to to (which must not exist). A link given as from is followed (its target is
// copied); links below it stay links. Modes, times and extended attributes are kept (see TreeCopy).
Outcome copyTree(const QString &from, const QString &to);
// Removes whatever is at path; a link is removed, never what it points to. Nothing there: done.
Outcome removeTree(const QString &path);
// Creates the folder and its missing parents; an existing folder is fine.
Outcome makeFolders(const QString &path);
// Renames within one file system; fails when to exists.
Outcome moveItem(const QString &from, const QString &to);
// Moves the item to the user's Trash.
Outcome moveToTrash(const QString &path);
// True when something, even a dangling link, is at path.
bool exists(const QString &path);
// The most bytes a name may have in folder's file system (255 on Linux's usual ones).
qsizetype longestName(const QString &folder);

} // namespace FileTree
