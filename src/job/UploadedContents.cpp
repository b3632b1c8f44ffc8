/*
 * Turns a path written in the notary log into a path on disk, for the three kinds of upload the
 * job makes. open() picks the kind from the file name, fills m_tops with the folders the contents
 * start at, and mounts or expands the upload where that is needed. locate() then tries those
 * folders in order, and entryBelow() turns away a path that would leave them. The object owns the
 * mount and the scratch folder, so located paths in a disk image or package hold only while it
 * lives, and the Operation must outlive it.
 */
#include "job/UploadedContents.h"

#include "job/Operation.h"
#include "job/ToolErrorText.h"
#include "job/UploadArchive.h"
#include "platform/FileTree.h"
#include "tasks/HdiutilCommands.h"
#include "tasks/PkgutilCommands.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString payloadFolder = QStringLiteral("Payload");

// A path of the notary log names an entry below the upload, never anything above or beside it.
bool staysInside(const QString &inside)
{
    // An absolute path, a doubled slash and a trailing slash each split into an empty part, so
    // they are refused along with "." and "..": "/etc" gives "" and "etc".
    const QStringList parts = inside.split(QLatin1Char('/'));
    return !inside.isEmpty() && std::none_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// The entry exists and, links followed, is still below top.
bool isBelow(const QString &path, const QString &top)
{
    // canonicalFilePath() is empty for an entry that does not exist, which also covers a dangling
    // link. The top is resolved too, since a temporary folder may itself be reached through a link
    // and the prefixes would then never agree. The added slash keeps "/x/Payload2" from passing as
    // below "/x/Payload".
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString canonicalTop = QFileInfo(top).canonicalFilePath();
    return !resolved.isEmpty() && !canonicalTop.isEmpty()
        && resolved.startsWith(canonicalTop + QLatin1Char('/'));
}

} // namespace

UploadedContents::Kind UploadedContents::kindOf(const QString &uploadPath)
{
    const QString extension = QFileInfo(uploadPath).suffix().toLower();
    if (extension == QLatin1String("dmg"))
        return Kind::DiskImage;
    if (extension == QLatin1String("pkg"))
        return Kind::FlatPackage;
    // Any other extension, or none, counts as a zip archive, so nothing is mounted or expanded for
    // it.
    return Kind::ZipArchive;
}

UploadedContents::UploadedContents(Operation &operation, Kind kind, QString uploadPath)
    : m_operation(operation)
    , m_kind(kind)
    , m_uploadPath(std::move(uploadPath))
{
}

Result<std::unique_ptr<UploadedContents>> UploadedContents::open(
    Operation &operation, const QString &uploadPath, const QString &item)
{
    const Kind kind = kindOf(uploadPath);
    // Owned before anything is mounted or expanded: when a step below fails, the destructor still
    // removes what was made so far.
    std::unique_ptr<UploadedContents> contents(new UploadedContents(operation, kind, uploadPath));
    Result<void> opened = Result<void>::success();
    switch (kind) {
    case Kind::ZipArchive:
        // The archive keeps the item's own name as its first part, so the top is the parent: for
        // "/w/App.app" it is "/w", and "App.app/Contents" is found below it.
        contents->m_tops = {QFileInfo(item).absolutePath()};
        break;
    case Kind::DiskImage:
        opened = contents->attachImage();
        break;
    case Kind::FlatPackage:
        opened = contents->expandPackage();
        break;
    }
    if (!opened)
        return Result<std::unique_ptr<UploadedContents>>::failure(opened.error());
    return Result<std::unique_ptr<UploadedContents>>(std::move(contents));
}

UploadedContents::~UploadedContents()
{
    if (!m_mountPoint.isEmpty())
        UploadArchive::detach(m_operation, m_mountPoint);
    if (m_scratch)
        FileTree::removeTree(m_scratch->path());
}

Result<void> UploadedContents::attachImage()
{
    const TavoTaskResponse attached =
        m_operation.runTool(HdiutilCommands::toolPath, HdiutilCommands::attachReadOnly(m_uploadPath));
    // The mount point decides success; the exit status only chooses which error text is given.
    const std::optional<QString> mountPoint = HdiutilCommands::mountPoint(attached);
    if (!mountPoint)
        return Result<void>::failure(attached.status != 0
                ? toolErrorText(QStringLiteral("attaching '%1' in hdiutil").arg(m_uploadPath), attached)
                : QStringLiteral("hdiutil attached '%1' without naming its volume.").arg(m_uploadPath));
    m_mountPoint = *mountPoint;
    m_tops = {m_mountPoint};
    return Result<void>::success();
}

Result<void> UploadedContents::expandPackage()
{
    m_scratch =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrane-package-XXXXXX"));
    if (!m_scratch->isValid())
        return Result<void>::failure(
            QStringLiteral("No scratch folder for expanding the package: %1").arg(m_scratch->errorString()));
    // pkgutil makes the destination itself and refuses one that exists, so it gets a new name
    // inside the scratch folder.
    const QString expanded = m_scratch->filePath(QStringLiteral("expanded"));
    const TavoTaskResponse response =
        m_operation.runTool(PkgutilCommands::toolPath, PkgutilCommands::expandFull(m_uploadPath, expanded));
    if (response.status != 0)
        return Result<void>::failure(
            toolErrorText(QStringLiteral("expanding '%1' in pkgutil").arg(m_uploadPath), response));
    // Each component of the package keeps its installed tree in COMPONENT.pkg/Payload.
    const QFileInfoList components = QDir(expanded).entryInfoList(
        {QStringLiteral("*.pkg")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &component : components) {
        // isDir() follows links, hence the separate link test: a linked Payload could lead out of
        // the scratch folder.
        const QString payload = component.filePath() + QLatin1Char('/') + payloadFolder;
        if (QFileInfo(payload).isDir() && !QFileInfo(payload).isSymLink())
            m_tops.append(payload);
    }
    return Result<void>::success();
}

QString UploadedContents::locate(const QString &inside) const
{
    for (const QString &top : m_tops) {
        // When several components hold the same path, the first by component name wins.
        if (QString path = entryBelow(top, inside); !path.isEmpty())
            return path;
    }
    return QString();
}

QString UploadedContents::entryBelow(const QString &top, const QString &inside)
{
    if (!staysInside(inside))
        return QString();
    const QString path = top + QLatin1Char('/') + inside;
    return isBelow(path, top) ? path : QString();
}
