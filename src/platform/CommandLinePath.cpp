/*
 * Joins a relative item to currentFolder and cleans the text, without consulting the disk.
 */
#include "platform/CommandLinePath.h"

#include <QDir>

namespace CommandLinePath {

QString absolute(const QString &item, const QString &currentFolder)
{
    return QDir::cleanPath(
        item.startsWith(QLatin1Char('/')) ? item : currentFolder + QLatin1Char('/') + item);
}

} // namespace CommandLinePath
