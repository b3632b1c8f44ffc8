#pragma once

#include <QByteArray>
#include <QString>

// A SHA-256 over a file or folder tree: relative names, kinds, permission bits, link targets, file
// contents and extended attributes, in sorted order. Equal hashes mean the item was left exactly
// as it was.
QByteArray treeHash(const QString &path);
