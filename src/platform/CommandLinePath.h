#pragma once

#include <QString>

// An item named on a command line, as a path: made absolute against the current folder and
// cleaned of ".", ".." and doubled or trailing slashes (a ".." above the root stays). A name that
// starts with ':' is a name like any other: QDir would take it for one of Qt's resources.
namespace CommandLinePath {

QString absolute(const QString &item, const QString &currentFolder);

} // namespace CommandLinePath
