// The kestrane command's arguments, read without Qt: which launches only hand items over, and
// the paths handed, which must be exactly those the application itself makes of the same items
// (CommandLinePath, which SingleInstance::absolutePaths uses), or a second launch would open
// other files than a first. Bytes: the current folder, a NUL, then the item.

#include "FuzzInput.h"
#include "launcher/LaunchArguments.h"
#include "platform/CommandLinePath.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = FuzzInput(data, size).parts(2);
    if (parts.size() != 2)
        return 0;
    const std::string folder = '/' + parts.first().toStdString();
    const std::string item = parts.last().toStdString();
    // Arguments and folders never hold a NUL.
    if (folder.find('\0') != std::string::npos || item.find('\0') != std::string::npos)
        return 0;

    const bool utf8 = LaunchArguments::isUtf8(item);
    require(utf8 == (QString::fromUtf8(parts.last()).toUtf8() == parts.last()));
    if (!LaunchArguments::onlyItems({item}) || !LaunchArguments::isUtf8(folder))
        return 0;
    const QString expected = CommandLinePath::absolute(QString::fromUtf8(item), QString::fromUtf8(folder));
    require(LaunchArguments::absolutePath(item, folder) == expected.toStdString());
    return 0;
}
