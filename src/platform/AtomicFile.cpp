#include "platform/AtomicFile.h"

#include <QSaveFile>

namespace AtomicFile {

Result<void> write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Result<void>::failure(file.errorString());
    // QFileDevice reports a short write as a success with fewer bytes; writing the rest again
    // meets the error itself (ENOSPC) and records it.
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 part = file.write(bytes.constData() + written, bytes.size() - written);
        if (part <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return Result<void>::failure(reason);
        }
        written += part;
    }
    if (!file.commit())
        return Result<void>::failure(file.errorString());
    return Result<void>::success();
}

} // namespace AtomicFile
