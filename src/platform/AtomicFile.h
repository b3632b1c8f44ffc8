#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

namespace AtomicFile {

// Replaces the file at path with bytes, whole: they go to a temporary file beside it that is
// renamed over it only once every byte is written, so the file is the old one or the new one,
// never a part. A short write (a full disk) fails with the system's reason; the temporary file
// is removed.
Result<void> write(const QString &path, const QByteArray &bytes);

} // namespace AtomicFile
