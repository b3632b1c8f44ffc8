#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

// The item a job command is given ("at"): an absolute path or a file:// URL. Anything else is no
// file reference.
namespace FileArguments {

// The cleaned absolute path of a file reference; absent when the value is not one.
std::optional<QString> fileReference(const QVariant &value);

// Submit, staple only and prepare: a reachable app, dmg, pkg, fmplugin or plugin (extension
// compared in lower case). Absent: refused with 6.
std::optional<QUrl> checkedItem(const QVariant &value);
// Sign only: a reachable "app", or a reachable folder that is not a package.
std::optional<QUrl> checkedSignOnlyItem(const QVariant &value);

// A folder the file browser shows as one item: a bundle by its extension or by its contents.
bool isPackage(const QString &path);

} // namespace FileArguments
