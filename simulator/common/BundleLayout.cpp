/*
 * Works out where the parts of a bundle lie from the shape of its folder and from its Info.plist.
 * The static folder tests classify a path, and of() uses them to choose the root, derives the
 * other paths from it and then reads the identifier, type and executable name. The paths are
 * composed, not checked: seal, ticket and executable may name files that do not exist, which is
 * why hasExecutable looks at the disk.
 */
#include "BundleLayout.h"

#include "BundleInfo.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString join(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

QString stripTrailingSlashes(QString path)
{
    // The size test keeps "/" itself from becoming empty.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

bool BundleLayout::hasExecutable() const
{
    return !executable.isEmpty() && QFileInfo(executable).isFile();
}

bool BundleLayout::isApplication() const
{
    return packageType == QLatin1String("APPL") || root.endsWith(QLatin1String(".app"), Qt::CaseInsensitive);
}

bool BundleLayout::isFrameworkFolder(const QString &path)
{
    const QFileInfo info(path);
    // The Versions folder is required, so a framework without one is not taken for a versioned
    // framework.
    return info.isDir() && info.suffix().compare(QLatin1String("framework"), Qt::CaseInsensitive) == 0
        && QFileInfo(join(path, QStringLiteral("Versions"))).isDir();
}

bool BundleLayout::isFrameworkVersionFolder(const QString &path)
{
    // With a trailing slash, QFileInfo would take the folder itself for the parent, so the slashes
    // go first.
    const QFileInfo info(stripTrailingSlashes(path));
    if (!info.isDir())
        return false;
    const QFileInfo parent(info.path());
    return parent.fileName() == QLatin1String("Versions")
        && QFileInfo(parent.path()).suffix().compare(QLatin1String("framework"), Qt::CaseInsensitive) == 0;
}

bool BundleLayout::isBundleFolder(const QString &path)
{
    return QFileInfo(path).isDir() && QFileInfo(join(path, QStringLiteral("Contents/Info.plist"))).isFile();
}

QString BundleLayout::currentVersionOf(const QString &frameworkPath)
{
    const QString versions = join(stripTrailingSlashes(frameworkPath), QStringLiteral("Versions"));
    const QFileInfo current(join(versions, QStringLiteral("Current")));
    if (current.isSymLink()) {
        // Only the last component of the link's target counts, and it must be a folder beside the
        // link: Current pointing to "A" gives Versions/A.
        const QString target = QFileInfo(current.symLinkTarget()).fileName();
        if (QFileInfo(join(versions, target)).isDir())
            return join(versions, target);
    }
    // Without a usable link, a single real folder is the only clear choice. Links are left out so
    // that a broken Current is not counted; with no folder or several the result is empty.
    const QStringList entries =
        QDir(versions).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    return entries.size() == 1 ? join(versions, entries.first()) : QString();
}

std::optional<BundleLayout> BundleLayout::of(const QString &givenPath)
{
    const QString path = stripTrailingSlashes(givenPath);
    BundleLayout layout;
    // The order decides for a path that fits two shapes: a versioned framework that also has
    // Contents/Info.plist is still read as a framework.
    if (isFrameworkFolder(path)) {
        layout.root = currentVersionOf(path);
        if (layout.root.isEmpty())
            return std::nullopt;
        layout.frameworkVersion = true;
    } else if (isFrameworkVersionFolder(path)) {
        layout.root = path;
        layout.frameworkVersion = true;
    } else if (isBundleFolder(path)) {
        layout.root = path;
    } else {
        return std::nullopt;
    }
    if (layout.frameworkVersion) {
        layout.contents = layout.root;
        layout.infoPlist = join(layout.root, QStringLiteral("Resources/Info.plist"));
    } else {
        layout.contents = join(layout.root, QStringLiteral("Contents"));
        layout.infoPlist = join(layout.contents, QStringLiteral("Info.plist"));
        layout.ticket = join(layout.contents, QStringLiteral("CodeResources"));
    }
    layout.seal = join(layout.contents, QStringLiteral("_CodeSignature/CodeResources"));
    layout.identifier =
        BundleInfo::stringValue(layout.infoPlist, QStringLiteral("CFBundleIdentifier")).value_or(QString());
    layout.packageType =
        BundleInfo::stringValue(layout.infoPlist, QStringLiteral("CFBundlePackageType")).value_or(QString());
    const auto executable = BundleInfo::stringValue(layout.infoPlist, QStringLiteral("CFBundleExecutable"));
    // A name with a slash is dropped, so the list cannot point to a file in another folder. "Tool"
    // becomes Contents/MacOS/Tool in a bundle and Versions/A/Tool in a framework version.
    if (executable && !executable->isEmpty() && !executable->contains(QLatin1Char('/')))
        layout.executable = layout.frameworkVersion
            ? join(layout.root, *executable)
            : join(layout.contents, QStringLiteral("MacOS/") + *executable);
    return layout;
}
