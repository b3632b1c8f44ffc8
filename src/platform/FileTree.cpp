/*
 * Carries out operations on whole file trees and turns each failure into a readable text, with
 * std::nullopt standing for success. Copying is handed to TreeCopy, removal and folder creation to
 * std::filesystem and trashing to Qt, while a move is a plain system rename. Copying and moving
 * call exists() first, so an occupied target is refused.
 */
#include "platform/FileTree.h"

#include "platform/TreeCopy.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace FileTree {

namespace {

fs::path pathOf(const QString &path)
{
    return fs::path(path.toStdString());
}

// Gives, for example, "No such file or directory (/a/b, error 2)".
QString describe(const std::error_code &error, const fs::path &path)
{
    return QStringLiteral("%1 (%2, error %3)")
        .arg(QString::fromStdString(error.message()), QString::fromStdString(path.string()))
        .arg(error.value());
}

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

} // namespace

Outcome copyTree(const QString &from, const QString &to)
{
    const fs::path target = pathOf(to);
    if (exists(to))
        return describe(std::make_error_code(std::errc::file_exists), target);
    // The failure carries its own path, which the text shows instead of from or to.
    if (const std::optional<TreeCopy::Failure> failure =
            TreeCopy::copy(pathOf(from).string(), target.string()))
        return describe(failure->error, fs::path(failure->path));
    return std::nullopt;
}

Outcome removeTree(const QString &path)
{
    // remove_all removes a link itself and never descends through one.
    std::error_code error;
    fs::remove_all(pathOf(path), error);
    if (error)
        return describe(error, pathOf(path));
    return std::nullopt;
}

Outcome makeFolders(const QString &path)
{
    std::error_code error;
    fs::create_directories(pathOf(path), error);
    if (error)
        return describe(error, pathOf(path));
    // The overload taking an error code returns false instead of throwing when the path cannot be
    // examined.
    if (!fs::is_directory(pathOf(path), error))
        return describe(std::make_error_code(std::errc::not_a_directory), pathOf(path));
    return std::nullopt;
}

Outcome moveItem(const QString &from, const QString &to)
{
    // rename() would silently replace an existing file, so the target is checked beforehand.
    if (exists(to))
        return describe(std::make_error_code(std::errc::file_exists), pathOf(to));
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return describe(lastError(), pathOf(from));
    return std::nullopt;
}

Outcome moveToTrash(const QString &path)
{
    // Qt moves the item into ./files/ and reports success when the data folder is missing.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataFolder.isEmpty() || !QDir().mkpath(dataFolder))
        return QStringLiteral("No folder for the Trash.");
    QFile item(path);
    if (!item.moveToTrash())
        return item.errorString();
    return std::nullopt;
}

bool exists(const QString &path)
{
    // lstat looks at a link itself, so a dangling one counts. Any failure reads as false, even a
    // parent folder that may not be searched.
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

qsizetype longestName(const QString &folder)
{
    // pathconf gives -1 both on error and when there is no limit; NAME_MAX then stands in.
    const long longest = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return longest > 0 ? qsizetype(longest) : qsizetype(NAME_MAX);
}

} // namespace FileTree
