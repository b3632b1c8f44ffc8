/*
 * Packs the bundle at the job's appletURL into the one file to upload: a zip archive made by
 * ditto, or a disk image made by hdiutil or DropDMG. makeArchiveForUploading picks the maker, and
 * an absent StageFailure means success. Each maker records its product with setSubmitFilePath; the
 * disk image makers also delete the bundle and, on success, point appletURL at the image.
 * primaryBundleID builds on that last step: it mounts the image appletURL names, reads the first
 * application's identifier and detaches it again.
 */
#include "job/UploadArchive.h"

#include "job/DropDMGConfigurations.h"
#include "job/DropDMGStart.h"
#include "job/JobContext.h"
#include "job/Operation.h"
#include "job/ToolErrorText.h"
#include "platform/Bundle.h"
#include "platform/FileTree.h"
#include "tasks/DittoCommands.h"
#include "tasks/HdiutilCommands.h"
#include "tasks/TavoTaskMaster.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

using FailureTitles::seeTheLog;

namespace {

// DropDMG may take this long to make an image before the call is given up.
constexpr int dropDMGCreateTimeoutMs = 600 * 1000;
const QString dropDMGCreateMethod = QStringLiteral("CreateFrom");
// File systems that keep times to the second or two may stamp a new file slightly early.
constexpr qint64 timestampSlackMs = 2000;

Failure dropDMGFailure(const QString &detail)
{
    return seeTheLog(FailureTitles::errorMakingDiskImage,
        QStringLiteral("Error creating disk image with DropDMG: %1").arg(detail));
}

// The failure is built once, on first use, and lives as long as the program, so the returned
// reference stays valid.
const Failure &dropDMGUnknownFailure()
{
    static const Failure failure = seeTheLog(FailureTitles::errorMakingDiskImage,
        QStringLiteral("Unknown error creating disk image with DropDMG"));
    return failure;
}

// A move that also works between file systems (DropDMG may save on another disk).
FileTree::Outcome moveAcross(const QString &from, const QString &to)
{
    // An outcome holds the error text, so an empty one means the plain move worked and no copy is
    // needed.
    if (!FileTree::moveItem(from, to))
        return std::nullopt;
    if (const FileTree::Outcome error = FileTree::copyTree(from, to)) {
        // A half-made copy is cleared away and the source is left whole; the source goes only
        // after a complete copy.
        FileTree::removeTree(to);
        return error;
    }
    return FileTree::removeTree(from);
}

// A disk image DropDMG made during this call: a .dmg file that did not exist before it began.
bool isNewDiskImage(const QString &path, const QDateTime &callStarted)
{
    const QFileInfo image(path);
    // msecsTo gives the image's age at the start of the call: a file stamped 1500 ms before it
    // still passes, one stamped 5000 ms before it is refused as an older image, and one stamped
    // later gives a negative number and passes.
    return image.isAbsolute() && image.isFile() && !image.isSymLink()
        && image.suffix().compare(QLatin1String("dmg"), Qt::CaseInsensitive) == 0
        && image.lastModified().msecsTo(callStarted) <= timestampSlackMs;
}

// A tool that says it succeeded is believed only once its product is there: otherwise the fault
// would surface later, in another stage's words.
bool madeFile(const QString &path)
{
    const QFileInfo made(path);
    // isFile() follows symbolic links, so a link to a file has to be ruled out separately.
    return made.isFile() && !made.isSymLink();
}

// For a run that ended with status 0, where toolErrorText would report a puzzling "Error 0".
QString missingProductText(const QString &tool, const QString &what, const QString &path)
{
    return QStringLiteral("%1 ended without an error but made no %2 at '%3'.").arg(tool, what, path);
}

} // namespace

QString UploadArchive::zipPathFor(const QString &bundlePath)
{
    const QFileInfo bundle(bundlePath);
    // completeBaseName() drops only the last extension, so "/work/Tool 1.2.app" becomes
    // "/work/Tool 1.2.zip" with its version kept.
    return bundle.path() + QLatin1Char('/') + bundle.completeBaseName() + QStringLiteral(".zip");
}

QString UploadArchive::volumeNameFor(const QString &bundlePath)
{
    return QFileInfo(bundlePath).completeBaseName();
}

QString UploadArchive::diskImagePathFor(const QString &bundlePath)
{
    QString fileName = volumeNameFor(bundlePath);
    // Only the file name loses its spaces: "My App.app" gives "My_App.dmg", while the volume is
    // still called "My App".
    fileName.replace(QLatin1Char(' '), QLatin1Char('_'));
    return QFileInfo(bundlePath).path() + QLatin1Char('/') + fileName + QStringLiteral(".dmg");
}

// A random identifier with the item's extension joined on without a dot. Each call gives a new
// value, so a caller that needs the same one twice must keep it.
QString UploadArchive::defaultPrimaryBundleID(const QString &itemFileName)
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QFileInfo(itemFileName).suffix();
}

// Looks at the top level only, in name order, and goes by the name alone; whether the entry really
// is a bundle shows when the caller opens it.
std::optional<QString> UploadArchive::firstApplicationIn(const QString &folder)
{
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (QFileInfo(entry).suffix() == QLatin1String("app"))
            return folder + QLatin1Char('/') + entry;
    }
    return std::nullopt;
}

StageFailure UploadArchive::makeArchiveForUploading(Operation &operation)
{
    const QString bundlePath = operation.job().appletURL().toLocalFile();
    const OperationInputs &inputs = operation.inputs();
    if (!inputs.useDiskImage)
        return makeZipArchive(operation, bundlePath);
    operation.logBoldString(QStringLiteral("Making disk image..."));
    // useDropDMG was cleared when the run started if DropDMG was not available.
    if (inputs.useDropDMG)
        return makeDiskImageWithDropDMG(operation, bundlePath);
    return makeDiskImageWithHdiutil(operation, bundlePath);
}

StageFailure UploadArchive::makeZipArchive(Operation &operation, const QString &bundlePath)
{
    JobContext &job = operation.job();
    operation.logBoldString(QStringLiteral("Making zip archive..."));
    const QString archive = zipPathFor(bundlePath);
    job.setSubmitFilePath(archive);
    const TavoTaskResponse response =
        operation.runTool(DittoCommands::toolPath, DittoCommands::zipKeepingParent(bundlePath, archive));
    // On success the bundle stays on disk and appletURL still names it, unlike after the disk
    // image makers.
    if (response.status == 0 && madeFile(archive))
        return std::nullopt;
    FileTree::removeTree(bundlePath);
    return seeTheLog(FailureTitles::errorMakingArchive,
        response.status == 0
            ? missingProductText(QStringLiteral("ditto"), QStringLiteral("zip archive"), archive)
            : toolErrorText(QStringLiteral("in ditto"), response));
}

StageFailure UploadArchive::makeDiskImageWithHdiutil(Operation &operation, const QString &bundlePath)
{
    JobContext &job = operation.job();
    const QString image = diskImagePathFor(bundlePath);
    job.setSubmitFilePath(image);
    const TavoTaskResponse response = operation.runTool(
        HdiutilCommands::toolPath, HdiutilCommands::create(image, volumeNameFor(bundlePath), bundlePath));
    // The image holds its own copy, so the bundle goes whether or not hdiutil succeeded; the
    // response already has what the checks below need.
    FileTree::removeTree(bundlePath);
    if (response.status != 0)
        return seeTheLog(
            FailureTitles::errorMakingDiskImage, toolErrorText(QStringLiteral("in hdiutil"), response));
    if (!madeFile(image))
        return seeTheLog(FailureTitles::errorMakingDiskImage,
            missingProductText(QStringLiteral("hdiutil"), QStringLiteral("disk image"), image));
    // From here on the image is the job's item; this waits for both checks, so appletURL never
    // names an image that was not made.
    job.setAppletURL(QUrl::fromLocalFile(image));
    return std::nullopt;
}

// Blocks the calling thread until DropDMG answers, for up to ten minutes. The reply passes two
// tests before its image is used: dropDMGImageIn checks who sent it and its form, isNewDiskImage
// checks the file it names.
StageFailure UploadArchive::makeDiskImageWithDropDMG(Operation &operation, const QString &bundlePath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The answer counts only from the program that owned DropDMG's name when it was asked.
    const Result<QString> owner = DropDMGStart::ownerStartingIfNeeded(bus, operation.job().clock());
    if (!owner) {
        FileTree::removeTree(bundlePath);
        return dropDMGFailure(owner.error());
    }
    QDBusMessage create = QDBusMessage::createMethodCall(DropDMGConfigurations::bundleIdentifier,
        DropDMGConfigurations::objectPath, DropDMGConfigurations::interfaceName, dropDMGCreateMethod);
    create << bundlePath << operation.inputs().dropDMGConfig;
    // Taken just before the call, since isNewDiskImage measures the image's time stamp against it.
    const QDateTime callStarted = QDateTime::currentDateTime();
    const QDBusMessage reply = bus.call(create, QDBus::Block, dropDMGCreateTimeoutMs);
    // DropDMG has finished or been given up by now, so the bundle is removed before the reply is
    // judged, and every return below leaves it gone.
    FileTree::removeTree(bundlePath);

    const Outcome<QString, Failure> image = dropDMGImageIn(reply, owner.value());
    if (!image)
        return image.error();
    if (!isNewDiskImage(*image, callStarted))
        return dropDMGUnknownFailure();
    return takeDropDMGImage(operation, *image);
}

Outcome<QString, Failure> UploadArchive::dropDMGImageIn(const QDBusMessage &reply, const QString &owner)
{
    // A call that timed out also arrives as an error message. Its name stands in when it carries
    // no text, so the log line does not end in nothing.
    if (reply.type() == QDBusMessage::ErrorMessage)
        return dropDMGFailure(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    // The reply's service is its sender's unique bus name, which is why it is compared with the
    // owner found before the call and not with DropDMG's well-known name. Exactly one argument of
    // type string is accepted; anything else counts as an unknown failure.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.service() != owner
        || reply.arguments().size() != 1
        || reply.arguments().first().metaType() != QMetaType::fromType<QString>())
        return dropDMGUnknownFailure();
    return reply.arguments().first().toString();
}

StageFailure UploadArchive::takeDropDMGImage(Operation &operation, const QString &image)
{
    JobContext &job = operation.job();
    // appletURL still names the bundle, which is already deleted; only the folder part of its path
    // is used.
    const QString workingFolder = QFileInfo(job.appletURL().toLocalFile()).path();
    QString uploadFile = image;
    // Canonical paths are compared, so a folder reached through a symbolic link counts as the same
    // one and the image is not moved onto itself.
    if (QFileInfo(QFileInfo(image).path()).canonicalFilePath()
        != QFileInfo(workingFolder).canonicalFilePath()) {
        uploadFile = workingFolder + QLatin1Char('/') + QFileInfo(image).fileName();
        if (const FileTree::Outcome error = moveAcross(image, uploadFile))
            return dropDMGFailure(
                QStringLiteral("the image '%1' could not be moved into the working folder: %2")
                    .arg(image, *error));
    }
    job.setSubmitFilePath(uploadFile);
    job.setAppletURL(QUrl::fromLocalFile(uploadFile));
    return std::nullopt;
}

// Call this only after a disk image maker has succeeded, as it takes appletURL for an image. The
// result is absent when nothing was mounted, or when the volume's top level has no application
// that opens as a bundle.
std::optional<QString> UploadArchive::primaryBundleID(Operation &operation)
{
    const QString image = operation.job().appletURL().toLocalFile();
    const TavoTaskResponse attached =
        operation.runTool(HdiutilCommands::toolPath, HdiutilCommands::attach(image));
    const std::optional<QString> mountPoint = HdiutilCommands::mountPoint(attached);
    if (!mountPoint)
        return std::nullopt;
    std::optional<QString> identifier;
    if (const std::optional<QString> application = firstApplicationIn(*mountPoint)) {
        if (const Result<Bundle> bundle = Bundle::open(*application))
            identifier = bundle->identifier();
    }
    // Reached on every path once the image is mounted, and only after the bundle has been read,
    // since its files lie on the volume.
    detach(operation, *mountPoint);
    return identifier;
}

// Tries at most twice. A failure is only logged, so primaryBundleID still returns the identifier
// it read.
void UploadArchive::detach(Operation &operation, const QString &mountPoint)
{
    // Past the operation's cancel check: a cancelled run must not leave the image mounted.
    JobContext &job = operation.job();
    const auto detachOnce = [&] {
        return job.taskRunner().runTool(
            HdiutilCommands::toolPath, HdiutilCommands::detach(mountPoint), job.uniqueID());
    };
    const auto logFailure = [&](const TavoTaskResponse &response, const QString &outcome) {
        QString line = toolErrorText(QStringLiteral("detaching '%1' in hdiutil").arg(mountPoint), response);
        // The text ends in a full stop when the tool wrote no error, but quoted error output may
        // not; adding one where it is missing keeps the outcome a separate sentence.
        if (!line.endsWith(QLatin1Char('.')))
            line += QLatin1Char('.');
        operation.logError(line + QLatin1Char(' ') + outcome);
    };
    TavoTaskResponse response = detachOnce();
    if (response.status == 0)
        return;
    // A volume still busy a moment after its last reader has gone usually lets go on a second try.
    logFailure(response, QStringLiteral("Trying once more."));
    response = detachOnce();
    if (response.status != 0)
        logFailure(response, QStringLiteral("The disk image stays mounted."));
}
