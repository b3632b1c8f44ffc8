#pragma once

#include <QString>
#include <QStringList>

// Apple's tools are named by their macOS paths ("/usr/bin/codesign"); when launched they are
// looked up under the system root, KESTRANE_SYSTEM_ROOT ("/" when unset), which the simulator
// provides on Linux. The same root holds the application folders.
namespace SystemRoot {

// The root folder, without a trailing slash except for "/" itself.
QString root();

// True for the system locations that live under the root: /usr/bin, /usr/sbin and /Applications.
bool isSystemPath(const QString &path);

// The path to launch or open for a path as the code names it; other paths are returned unchanged.
QString resolve(const QString &path);

// The application folders searched for installed bundles: /Applications and ~/Applications.
QStringList applicationFolders();

} // namespace SystemRoot
