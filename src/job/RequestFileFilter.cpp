/*
 * Greys out text files by extension in any case but by name in exact case: requestuuid.txt is
 * refused.
 */
#include "job/RequestFileFilter.h"

#include <QFileInfo>

namespace {
const QString requestFileName = QStringLiteral("RequestUUID.txt");
const QString textExtension = QStringLiteral("txt");
} // namespace

bool panelShouldEnableURL(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    if (info.suffix().toLower() != textExtension)
        return true;
    return info.fileName() == requestFileName;
}
