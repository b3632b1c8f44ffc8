#pragma once

#include "job/FailureTitles.h"

#include <QString>

#include <optional>

class Operation;

// Wrapping the signed bundle for the notary service (a zip archive, or a read-only disk image made
// by hdiutil or DropDMG), and the bundle identifier the upload names.
class UploadArchive final {
public:
    // Background. Sets the job's submitFilePath to the finished archive (and appletURL to a disk
    // image, which is what gets stapled then). A failure leaves the signed bundle deleted.
    static StageFailure makeArchiveForUploading(Operation &operation);
    // Background: the identifier of the first application at the top of the disk image at the
    // job's appletURL; the image is detached again whatever happens. Never fails.
    static std::optional<QString> primaryBundleID(Operation &operation);

    // The names of the files made for the bundle at bundlePath.
    static QString zipPathFor(const QString &bundlePath);
    static QString diskImagePathFor(const QString &bundlePath);
    static QString volumeNameFor(const QString &bundlePath);
    // A fresh lower-case UUID followed by the item's extension as written ("...-1a2bpkg").
    static QString defaultPrimaryBundleID(const QString &itemFileName);
    // The first visible entry of folder, in listing order, whose extension is exactly "app".
    static std::optional<QString> firstApplicationIn(const QString &folder);
    // Background: detaches the volume at mountPoint, even after a cancel; a failure is logged and
    // tried once more.
    static void detach(Operation &operation, const QString &mountPoint);

private:
    static StageFailure makeZipArchive(Operation &operation, const QString &bundlePath);
    static StageFailure makeDiskImageWithHdiutil(Operation &operation, const QString &bundlePath);
    static StageFailure makeDiskImageWithDropDMG(Operation &operation, const QString &bundlePath);
    static StageFailure takeDropDMGImage(Operation &operation, const QString &image);
};
