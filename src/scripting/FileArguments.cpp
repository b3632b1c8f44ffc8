/*
 * Turns a script's file argument into a cleaned local path, or refuses it by returning nothing.
 * fileReference normalises the value first; the two checked functions then test extension, kind
 * and existence on that cleaned path and hand back a file URL. No result is kept between calls, so
 * each check looks at the disk afresh.
 */
#include "scripting/FileArguments.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace FileArguments {

namespace {
const QSet<QString> acceptedItemTypes = {QStringLiteral("app"), QStringLiteral("dmg"), QStringLiteral("pkg"),
    QStringLiteral("fmplugin"), QStringLiteral("plugin")};

// Folder extensions the macOS file browser shows as a single item.
const QSet<QString> packageExtensions = {QStringLiteral("app"), QStringLiteral("plugin"),
    QStringLiteral("fmplugin"), QStringLiteral("bundle"), QStringLiteral("framework"), QStringLiteral("kext"),
    QStringLiteral("pkg"), QStringLiteral("mpkg"), QStringLiteral("xpc"), QStringLiteral("appex"),
    QStringLiteral("prefpane"), QStringLiteral("qlgenerator"), QStringLiteral("mdimporter"),
    QStringLiteral("saver"), QStringLiteral("component"), QStringLiteral("vst"), QStringLiteral("vst3")};

// Reachable: the item exists and its folder can be searched (stat follows the path).
bool isReachable(const QString &path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

QString lowerExtension(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}
} // namespace

std::optional<QString> fileReference(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<QString>() && value.metaType() != QMetaType::fromType<QUrl>())
        return std::nullopt;
    const QString text = value.toString();
    QString path;
    if (text.startsWith(QStringLiteral("file:"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty())
            return std::nullopt;
        path = url.toLocalFile();
    } else {
        path = text;
    }
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    // Cleaning also drops a trailing slash: /Apps/Foo.app/ becomes /Apps/Foo.app. With the slash,
    // QFileInfo would see an empty file name and so no extension.
    return QDir::cleanPath(path);
}

std::optional<QUrl> checkedItem(const QVariant &value)
{
    const std::optional<QString> path = fileReference(value);
    if (!path || !acceptedItemTypes.contains(lowerExtension(*path)) || !isReachable(*path))
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

std::optional<QUrl> checkedSignOnlyItem(const QVariant &value)
{
    const std::optional<QString> path = fileReference(value);
    if (!path || !isReachable(*path))
        return std::nullopt;
    // Tested before isPackage because "app" is itself a package extension: Foo.app passes here,
    // the folder Foo.framework is refused below, and a plain folder named build passes.
    if (lowerExtension(*path) == QStringLiteral("app"))
        return QUrl::fromLocalFile(*path);
    const QFileInfo info(*path);
    if (!info.isDir() || isPackage(*path))
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

bool isPackage(const QString &path)
{
    // A flat installer such as Tool.pkg is a plain file, so it does not count as a package despite
    // its extension.
    if (!QFileInfo(path).isDir())
        return false;
    return packageExtensions.contains(lowerExtension(path));
}

} // namespace FileArguments
