#pragma once

#include <QString>

// Apple's codesign refuses to sign an item carrying resource forks, Finder information or a
// quarantine mark anywhere in it; Kestrane clears them first with xattr.
namespace Detritus {

// True when the item (the whole tree of a folder; links themselves, never what they point to)
// carries one of those extended attributes.
bool isPresentIn(const QString &path);

// "PATH: resource fork, Finder information, or similar detritus not allowed"
QString refusal(const QString &path);

} // namespace Detritus
