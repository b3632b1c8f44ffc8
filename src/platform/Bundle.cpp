/*
 * Finds which of two places in a folder holds the information list, reads it once and answers
 * later questions from that copy. open makes all its checks before it constructs a Bundle, so
 * m_info is a dictionary and m_layout tells where both the list and the executable lie. Changes
 * made on disk afterwards are not seen.
 */
#include "platform/Bundle.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString applicationInfo = QStringLiteral("Contents/Info.plist");
const QString frameworkVersionInfo = QStringLiteral("Resources/Info.plist");
const QString applicationExecutables = QStringLiteral("Contents/MacOS");

} // namespace

Bundle::Bundle(QString path, Layout layout, PropertyList info)
    : m_path(std::move(path))
    , m_layout(layout)
    , m_info(std::move(info))
{
}

Result<Bundle> Bundle::open(const QString &path)
{
    const QDir folder(path);
    Layout layout = Layout::Application;
    // The application place is tried first, so a folder that has both lists counts as an
    // application.
    if (!QFileInfo(folder.filePath(applicationInfo)).isFile()) {
        if (!QFileInfo(folder.filePath(frameworkVersionInfo)).isFile())
            return Result<Bundle>::failure(QStringLiteral("%1 has no information list").arg(path));
        layout = Layout::FrameworkVersion;
    }
    const QString infoPath =
        folder.filePath(layout == Layout::Application ? applicationInfo : frameworkVersionInfo);
    Result<PropertyList> info = PropertyList::readFile(infoPath);
    if (!info)
        return Result<Bundle>::failure(QStringLiteral("%1 cannot be read: %2").arg(infoPath, info.error()));
    if (!info->isDictionary())
        return Result<Bundle>::failure(QStringLiteral("%1 does not hold a dictionary").arg(infoPath));
    return Bundle(QDir::cleanPath(path), layout, std::move(info).value());
}

QString Bundle::infoPlistPath() const
{
    return QDir(m_path).filePath(m_layout == Layout::Application ? applicationInfo : frameworkVersionInfo);
}

PropertyList Bundle::value(const QString &key) const
{
    return m_info.value(key);
}

// Treating an empty string as absent also keeps executablePath from returning the folder that
// holds the executable.
std::optional<QString> Bundle::stringValue(const QString &key) const
{
    const PropertyList found = m_info.value(key);
    if (found.type() != PropertyList::Type::String || found.toString().isEmpty())
        return std::nullopt;
    return found.toString();
}

std::optional<QString> Bundle::executablePath() const
{
    const std::optional<QString> name = executableName();
    // A name that climbs out of the bundle would make the path point anywhere.
    if (!name || name->contains(u'/') || *name == QLatin1String(".") || *name == QLatin1String(".."))
        return std::nullopt;
    // For the name Foo, /x/Foo.app gives /x/Foo.app/Contents/MacOS/Foo, and the version folder
    // /x/Foo.framework/Versions/A gives /x/Foo.framework/Versions/A/Foo.
    const QDir folder(m_path);
    return m_layout == Layout::Application ? folder.filePath(applicationExecutables + u'/' + *name)
                                           : folder.filePath(*name);
}
