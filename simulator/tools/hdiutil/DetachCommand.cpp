/*
 * Detaches a volume by deleting the folder that attach extracted and dropping its record from the
 * mount table. The target may be a mount point or a device name, and it must match a record: the
 * folder to delete comes from that record and not from the argument. The table's lock is held from
 * the lookup to the end of runDetach.
 */
#include "Commands.h"
#include "MountTable.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Matched without regard to case; only -quiet has an effect.
const QStringList flagOptions{"-force", "-quiet", "-verbose", "-debug", "-puppetstrings"};
// Listing a folder and deleting what is in it need its read, write and search bits, so the owner
// gets all three.
constexpr mode_t OwnerAll = S_IRWXU;

// A volume may hold read-only folders: open them up (never through links) before removing.
void makeRemovable(const fs::path &folder)
{
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    ::chmod(folder.c_str(), info.st_mode | OwnerAll);
    // With an error code, a folder that can't be opened gives an empty loop instead of an
    // exception.
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error))
        makeRemovable(entry.path());
}

// Writes error only on failure, using the system's message, which runDetach prints as the reason.
bool removeVolume(const QString &mountPoint, QString *error)
{
    const fs::path folder(QFile::encodeName(mountPoint).toStdString());
    makeRemovable(folder);
    std::error_code removeError;
    fs::remove_all(folder, removeError);
    if (removeError)
        *error = QString::fromStdString(removeError.message());
    return !removeError;
}

} // namespace

int runDetach(const QStringList &arguments)
{
    const QString verb = QStringLiteral("detach");
    QString target;
    bool quiet = false;
    bool valid = true;
    for (const QString &argument : arguments) {
        if (flagOptions.contains(argument.toLower()))
            quiet |= argument.toLower() == QLatin1String("-quiet");
        else if (argument.startsWith(QLatin1Char('-')) || !target.isEmpty())
            valid = false;
        else
            target = argument;
    }
    if (!valid || target.isEmpty()) {
        std::fputs("Usage: hdiutil detach [options] <devname | mountpoint>\n", stderr);
        return 1;
    }
    MountTable table;
    if (!table.isLocked())
        return verbFailed(verb, QStringLiteral("Resource temporarily unavailable"));
    const std::optional<Mount> mount = table.find(target);
    if (!mount) {
        // An existing path or a /dev/ name that isn't in the table is an invalid argument;
        // anything else is reported as missing.
        const bool exists = QFileInfo::exists(target) || target.startsWith(QLatin1String("/dev/"));
        return verbFailed(
            verb, exists ? QStringLiteral("Invalid argument") : QStringLiteral("No such file or directory"));
    }
    QString error;
    if (!removeVolume(mount->mountPoint, &error))
        return verbFailed(verb, error);
    // The record goes only after the folder is gone. If removal fails, the saved table still lists
    // the volume and detach can be tried again.
    table.remove(*mount);
    if (!table.save(&error))
        return verbFailed(verb, error);
    if (!quiet)
        std::printf("\"%s\" ejected.\n", mount->device.toUtf8().constData());
    return 0;
}
