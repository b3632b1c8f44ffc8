#pragma once

#include "platform/Result.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class Operation;

// The file a submission uploaded, opened to look inside it as a Mac does: a disk image attached
// read-only with hdiutil (detached again when this goes), a flat package laid out by
// `pkgutil --expand-full` in a scratch folder of its own (removed when this goes). A zip archive is
// never unpacked: the job made it of its item keeping the parent, so what it holds is the item's
// folder as it stands. Nothing of the working folder is changed.
class UploadedContents final {
public:
    enum class Kind { ZipArchive, DiskImage, FlatPackage };
    // By the name the job gave the upload.
    static Kind kindOf(const QString &uploadPath);

    // Background. item: the job's item, whose folder a zip archive holds.
    static Result<std::unique_ptr<UploadedContents>> open(
        Operation &operation, const QString &uploadPath, const QString &item);
    ~UploadedContents();
    UploadedContents(const UploadedContents &) = delete;
    UploadedContents &operator=(const UploadedContents &) = delete;

    Kind kind() const { return m_kind; }
    const QString &uploadPath() const { return m_uploadPath; }
    // Where an entry inside the upload ('/'-separated, below the upload's own name) lies on disk;
    // empty when the upload holds no such entry.
    QString locate(const QString &inside) const;
    // top/inside when that entry exists and, links followed, lies below top; empty otherwise (a
    // path with "..", an absolute one, a link leading out).
    static QString entryBelow(const QString &top, const QString &inside);
    // The folders the upload's contents start at: the image's volume, each package component's
    // payload, the item's folder.
    const QStringList &tops() const { return m_tops; }

private:
    UploadedContents(Operation &operation, Kind kind, QString uploadPath);
    Result<void> attachImage();
    Result<void> expandPackage();

    Operation &m_operation;
    Kind m_kind;
    QString m_uploadPath;
    QStringList m_tops;
    QString m_mountPoint;
    std::unique_ptr<QTemporaryDir> m_scratch;
};
