/*
 * Attaches a disk image by unpacking it into a folder that stands for the mounted volume, then
 * prints its device entries. The arguments are parsed and the image checked before the mount table
 * is consulted. An image the table already holds is only reported again. A new one is read,
 * extracted to the chosen mount point, stripped of write permission if asked, and recorded under a
 * new device name. Both paths end in the same report.
 */
#include "Commands.h"
#include "DiskImage.h"
#include "MountTable.h"
#include "SimEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace {

// These consume the argument that follows. Only -mountroot and -mountpoint have an effect; the
// others are listed so that their value is skipped and not taken for the image path.
const QStringList valueOptions{"-mountroot", "-mountpoint", "-owners", "-mountrandom", "-shadow", "-section"};
// Of these only -plist, -quiet and -readonly change anything; the rest are accepted and ignored,
// so that command lines using them still parse.
const QStringList flagOptions{"-noverify", "-verify", "-noidmereveal", "-idmereveal", "-noautoopen",
    "-autoopen", "-autoopenro", "-autoopenrw", "-nobrowse", "-browse", "-readonly", "-readwrite", "-quiet",
    "-debug", "-verbose", "-noautofsck", "-autofsck", "-plist", "-puppetstrings", "-noignorebadchecksums",
    "-ignorebadchecksums", "-kernel", "-nokernel", "-nomount", "-mount"};

// An empty mountRoot or mountPoint means the option was not given; image is never empty once parse
// succeeds.
struct AttachOptions {
    QString image;
    QString mountRoot;
    QString mountPoint;
    bool plist = false;
    bool quiet = false;
    bool readOnly = false;
};

// Options are matched in lower case, but values and the image path keep their own case:
// "-MountRoot /tmp/X A.dmg" gives the root "/tmp/X" and the image "A.dmg". No value comes back for
// any usage error.
std::optional<AttachOptions> parse(const QStringList &arguments)
{
    AttachOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString option = arguments.at(i).toLower();
        if (valueOptions.contains(option)) {
            // The increment steps onto the value, so the loop does not read it again as an option
            // or image. An option at the very end has no value and is an error.
            if (++i >= arguments.size())
                return std::nullopt;
            if (option == QLatin1String("-mountroot"))
                options.mountRoot = arguments.at(i);
            else if (option == QLatin1String("-mountpoint"))
                options.mountPoint = arguments.at(i);
        } else if (flagOptions.contains(option)) {
            // This branch runs for each flag option, so the flags are or-ed; a plain assignment
            // would let a later option clear an earlier one.
            options.plist |= option == QLatin1String("-plist");
            options.quiet |= option == QLatin1String("-quiet");
            options.readOnly |= option == QLatin1String("-readonly");
        } else if (option.startsWith(QLatin1Char('-')) || !options.image.isEmpty()) {
            // Either an unknown option or a second image path.
            return std::nullopt;
        } else {
            options.image = arguments.at(i);
        }
    }
    if (options.image.isEmpty())
        return std::nullopt;
    return options;
}

// A volume attached -readonly cannot be written to: no write permission anywhere in it (links
// themselves are left alone). detach opens it up again before removing it.
void makeReadOnly(const std::filesystem::path &path)
{
    struct stat info { };
    // chmod follows links, so a link that got past this check would change its target, which may
    // lie outside the volume.
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
        return;
    // With the error code, a folder that cannot be opened yields no entries instead of throwing.
    // Only write bits are dropped below, so 0755 becomes 0555 and the tree stays readable.
    if (S_ISDIR(info.st_mode)) {
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(path, error))
            makeReadOnly(entry.path());
    }
    ::chmod(path.c_str(), info.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH));
}

// ROOT/Volumes/NAME, or "NAME 1", "NAME 2"... when a volume of that name is already there.
QString freeMountPoint(const QString &folder, const QString &volumeName)
{
    QString candidate = folder + QLatin1Char('/') + volumeName;
    // exists() follows links and answers false for a dangling one, hence the second test. With
    // "App" and "App 1" taken, the loop stops at "App 2".
    for (int number = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++number)
        candidate = QStringLiteral("%1/%2 %3").arg(folder, volumeName).arg(number);
    return candidate;
}

// An explicit mount point is used as given, with no search for a free name, and wins over
// -mountroot.
QString chosenMountPoint(const AttachOptions &options, const QString &volumeName)
{
    if (!options.mountPoint.isEmpty())
        return QFileInfo(options.mountPoint).absoluteFilePath();
    const QString folder = !options.mountRoot.isEmpty() ? QFileInfo(options.mountRoot).absoluteFilePath()
                                                        : SimEnvironment::root() + QStringLiteral("/Volumes");
    return freeMountPoint(folder, volumeName);
}

// The volume is shown as the first slice of its disk: a device disk4 prints /dev/disk4 with an
// empty last column, then /dev/disk4s1 with the mount point.
void printText(const Mount &mount)
{
    const QByteArray device = QStringLiteral("/dev/%1").arg(mount.device).toUtf8();
    const QByteArray slice = QStringLiteral("/dev/%1s1").arg(mount.device).toUtf8();
    std::printf("%-20s\t%-31s\t\n", device.constData(), "GUID_partition_scheme");
    std::printf("%-20s\t%-31s\t%s\n", slice.constData(), "Apple_HFS", mount.mountPoint.toUtf8().constData());
}

// Lists the same two entries as the text form. The mount point is escaped because a volume name
// may hold an ampersand or angle bracket, which would break the XML.
void printPlist(const Mount &mount)
{
    std::printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\">\n<dict>\n\t<key>system-entities</key>\n\t<array>\n"
                "\t\t<dict>\n\t\t\t<key>content-hint</key>\n\t\t\t<string>GUID_partition_scheme</string>\n"
                "\t\t\t<key>dev-entry</key>\n\t\t\t<string>/dev/%s</string>\n"
                "\t\t\t<key>potentially-mountable</key>\n\t\t\t<false/>\n\t\t</dict>\n"
                "\t\t<dict>\n\t\t\t<key>content-hint</key>\n\t\t\t<string>Apple_HFS</string>\n"
                "\t\t\t<key>dev-entry</key>\n\t\t\t<string>/dev/%ss1</string>\n"
                "\t\t\t<key>mount-point</key>\n\t\t\t<string>%s</string>\n"
                "\t\t\t<key>potentially-mountable</key>\n\t\t\t<true/>\n"
                "\t\t\t<key>volume-kind</key>\n\t\t\t<string>hfs</string>\n\t\t</dict>\n"
                "\t</array>\n</dict>\n</plist>\n",
        mount.device.toUtf8().constData(), mount.device.toUtf8().constData(),
        mount.mountPoint.toHtmlEscaped().toUtf8().constData());
}

// -plist wins over -quiet: with both given, the list is still printed.
int report(const AttachOptions &options, const Mount &mount)
{
    if (options.plist)
        printPlist(mount);
    else if (!options.quiet)
        printText(mount);
    return 0;
}

} // namespace

int runAttach(const QStringList &arguments)
{
    const QString verb = QStringLiteral("attach");
    const std::optional<AttachOptions> options = parse(arguments);
    if (!options) {
        std::fputs("Usage: hdiutil attach [options] <image>\n", stderr);
        return 1;
    }
    if (!QFileInfo(options->image).isFile())
        return verbFailed(verb, QStringLiteral("No such file or directory"));
    if (!DiskImage::isDiskImage(options->image))
        return verbFailed(verb, QStringLiteral("image not recognized"));

    // The lock is checked before the lookup, and the table lives until the function returns, so
    // finding a free name, extracting and saving belong to one hold of the table.
    MountTable table;
    if (!table.isLocked())
        return verbFailed(verb, QStringLiteral("Resource temporarily unavailable"));
    // Attaching an image that is already attached answers its existing volume, as on macOS.
    if (const std::optional<Mount> existing = table.findByImage(options->image))
        return report(*options, *existing);

    const Result<DiskImage> image = DiskImage::read(options->image);
    if (!image)
        return verbFailed(verb, QStringLiteral("corrupt image"));
    const QString mountPoint = chosenMountPoint(*options, image->volumeName());
    // Only the parent folder is made here; the mount point itself is left to the extraction.
    QDir().mkpath(QFileInfo(mountPoint).absolutePath());
    QString error;
    if (!image->extractTo(mountPoint, &error))
        return verbFailed(verb, error);
    // This has to follow the extraction, which could not fill folders that are already closed to
    // writing.
    if (options->readOnly)
        makeReadOnly(std::filesystem::path(QFile::encodeName(mountPoint).toStdString()));
    const Mount mount{table.nextDevice(), options->image, mountPoint};
    table.add(mount);
    if (!table.save(&error))
        return verbFailed(verb, error);
    return report(*options, *table.find(mountPoint));
}
