#pragma once

#include <QString>

// Small file systems of a test's own: the process enters a mount namespace of its own (with a
// user namespace of its own when it is not root), so what it mounts is seen by it and its children
// only and goes with it, even when it crashes. enter() must be called before any thread starts
// (first in main); the tools the test starts inherit the namespace.
namespace PrivateMounts {

// False with the reason when the kernel refuses a namespace of our own.
bool enter(QString *error);
// Whether enter() succeeded.
bool isEntered();
// A tmpfs of at most bytes on folder (which must exist).
bool mountSmall(const QString &folder, qint64 bytes, QString *error);
// Makes the file system mounted on folder read-only (EROFS for every writer, root included).
bool remountReadOnly(const QString &folder, QString *error);
bool unmount(const QString &folder);

} // namespace PrivateMounts
