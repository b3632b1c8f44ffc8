/*
 * Builds a disk image from a source folder, or one holding just an empty root folder when no
 * source is given, and writes it to a .dmg file. runCreate parses and checks the options, settles
 * the path and volume name, has makeImage build the image in memory, and writes it last. The
 * progress lines and the summary go to standard error and appear only with -verbose, while the
 * created path goes to standard output as text or as a plist.
 */
#include "Commands.h"
#include "DiskImage.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace {

// Used only by the summary, both to turn bytes into sectors and as the fixed overhead counted for
// each entry.
constexpr qint64 SectorSize = 512;
constexpr double MillisecondsPerSecond = 1000.0;
constexpr double Percent = 100.0;

// Each of these takes the following argument as its value. parse keeps the format, volume name,
// file system and source folder, notes that a size was given, and drops the other values.
const QStringList valueOptions{"-format", "-volname", "-fs", "-srcfolder", "-size", "-sectors", "-megabytes",
    "-layout", "-type", "-imagekey", "-fsargs", "-align", "-uid", "-gid", "-mode", "-encryption",
    "-srcdevice", "-partitiontype", "-volumeuuid"};
// Only -ov, -plist, -verbose and -quiet change anything; the others are accepted and ignored.
const QStringList flagOptions{"-ov", "-plist", "-verbose", "-quiet", "-debug", "-puppetstrings",
    "-nospotlight", "-spotlight", "-attach", "-anyowners", "-skipunreadable", "-atomic", "-noatomic",
    "-scrub", "-crossdev", "-nocrossdev", "-stdinpass", "-noscrub"};
// Compared with the value as typed, so the case matters: "HFS+" passes and "hfs+" is an invalid
// argument. The name is only checked and isn't handed on to the image.
const QStringList fileSystems{"HFS+", "HFS+J", "JHFS+", "HFSX", "JHFS+X", "APFS", "Case-sensitive APFS",
    "MS-DOS", "MS-DOS FAT32", "ExFAT", "UDF"};

// The defaults for format and file system apply when their options are absent, and they pass
// through the same checks as typed values.
struct CreateOptions {
    QString destination;
    QString format = QStringLiteral("UDZO");
    QString volumeName;
    QString fileSystem = QStringLiteral("HFS+");
    QString sourceFolder;
    // Records only that a size was asked for. The number itself isn't kept, and makeImage doesn't
    // receive one.
    bool hasSize = false;
    bool overwrite = false;
    bool plist = false;
    bool verbose = false;
    bool quiet = false;
};

// Answers nothing for an unknown option, a missing value, a second destination or none at all.
// Whether the values make sense is left to runCreate, which can then give a more precise message.
std::optional<CreateOptions> parse(const QStringList &arguments)
{
    CreateOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Lowered for matching only; values and the destination keep the case they were typed in.
        const QString option = arguments.at(i).toLower();
        if (valueOptions.contains(option)) {
            if (++i >= arguments.size())
                return std::nullopt;
            const QString &value = arguments.at(i);
            if (option == QLatin1String("-format"))
                options.format = value;
            else if (option == QLatin1String("-volname"))
                options.volumeName = value;
            else if (option == QLatin1String("-fs"))
                options.fileSystem = value;
            else if (option == QLatin1String("-srcfolder"))
                options.sourceFolder = value;
            else if (option == QLatin1String("-size") || option == QLatin1String("-sectors")
                || option == QLatin1String("-megabytes"))
                options.hasSize = true;
        } else if (flagOptions.contains(option)) {
            // Each flag is or-ed in, so a later flag doesn't reset one that was seen earlier.
            options.overwrite |= option == QLatin1String("-ov");
            options.plist |= option == QLatin1String("-plist");
            options.verbose |= option == QLatin1String("-verbose");
            options.quiet |= option == QLatin1String("-quiet");
        } else if (option.startsWith(QLatin1Char('-')) || !options.destination.isEmpty()) {
            return std::nullopt;
        } else {
            options.destination = arguments.at(i);
        }
    }
    if (options.destination.isEmpty())
        return std::nullopt;
    return options;
}

// Adds the extension unless it is already there in some letter case. From /tmp, "out/App" becomes
// "/tmp/out/App.dmg", "App.DMG" keeps its name, and "App.img" becomes "/tmp/App.img.dmg".
QString imagePath(const QString &destination)
{
    const QString path = QFileInfo(destination).absoluteFilePath();
    return path.endsWith(QLatin1String(".dmg"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".dmg");
}

Result<DiskImage> makeImage(const CreateOptions &options, const QString &volumeName)
{
    // The single entry with an empty path is the root folder of the volume, with mode 0755 and no
    // data.
    if (options.sourceFolder.isEmpty())
        return DiskImage::fromEntries(
            {{QString(), DiskImageEntry::Kind::Directory, 0755, {}}}, volumeName, options.format);
    return DiskImage::fromSource(options.sourceFolder, volumeName, options.format);
}

// Goes to standard error so that standard output carries nothing but the result, which a script
// may be parsing.
void progress(const CreateOptions &options, const char *line)
{
    if (options.verbose)
        std::fprintf(stderr, "%s\n", line);
}

void printSummary(const CreateOptions &options, const DiskImage &image, const QElapsedTimer &timer)
{
    if (!options.verbose)
        return;
    // Estimates the uncompressed size as each entry's data plus one sector. A root folder and a
    // 1000-byte file give 512 + 1512 = 2024 bytes, which the division below reports as 3 sectors.
    qint64 treeBytes = 0;
    for (const DiskImageEntry &entry : image.entries())
        treeBytes += entry.data.size() + SectorSize;
    // This serialises the whole image again just to learn its size, which is why the verbose test
    // comes first.
    const qint64 fileBytes = image.toBytes().size();
    // A run shorter than a millisecond counts as one, so the speed below is never divided by zero.
    const double seconds = double(qMax<qint64>(timer.elapsed(), 1)) / MillisecondsPerSecond;
    std::fprintf(stderr, "Elapsed Time: %.3fs\n", seconds);
    std::fprintf(stderr, "File size: %lld bytes\n", static_cast<long long>(fileBytes));
    std::fprintf(stderr, "Sectors processed: %lld, %lld compressed\n",
        static_cast<long long>(treeBytes / SectorSize),
        static_cast<long long>(image.isCompressed() ? fileBytes / SectorSize : 0));
    std::fprintf(stderr, "Speed: %.1fKbytes/sec\n", double(treeBytes) / 1024.0 / seconds);
    // With 2024 tree bytes and a 506-byte file this prints 75.0%. The value turns negative when
    // the file is larger than the tree, as container overhead can cause for tiny volumes.
    std::fprintf(stderr, "Savings: %.1f%%\n",
        Percent * (1.0 - double(fileBytes) / double(qMax<qint64>(treeBytes, 1))));
}

// -plist wins over -quiet. The path is escaped only for the plist, since the plain line has no
// markup to break.
void printCreated(const CreateOptions &options, const QString &path)
{
    if (options.plist) {
        std::printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n<array>\n\t<string>%s</string>\n</array>\n</plist>\n",
            path.toHtmlEscaped().toUtf8().constData());
    } else if (!options.quiet) {
        std::printf("created: %s\n", path.toUtf8().constData());
    }
}

} // namespace

int runCreate(const QStringList &arguments)
{
    const std::optional<CreateOptions> options = parse(arguments);
    if (!options) {
        std::fputs("Usage: hdiutil create <sizespec> [options] <imagepath>\n"
                   "       hdiutil create -srcfolder <source> [options] <imagepath>\n",
            stderr);
        return 1;
    }
    // Both names are checked before the file system is looked at, so a mistyped option is reported
    // ahead of a missing source or an existing image.
    if (!DiskImage::isKnownFormat(options->format) || !fileSystems.contains(options->fileSystem))
        return verbFailed(QStringLiteral("create"), QStringLiteral("Invalid argument"));
    // An image needs either content or a size. An empty -srcfolder value counts as not given.
    if (options->sourceFolder.isEmpty() && !options->hasSize) {
        std::fputs(
            "hdiutil: create: -size, -sectors, -megabytes, -srcfolder, or -srcdevice must be specified\n",
            stderr);
        return 1;
    }
    if (!options->sourceFolder.isEmpty() && !QFileInfo::exists(options->sourceFolder))
        return verbFailed(QStringLiteral("create"), QStringLiteral("No such file or directory"));
    // The extension is settled before the existence test, so asking for "App" collides with an
    // existing App.dmg unless -ov was given.
    const QString path = imagePath(options->destination);
    if (QFileInfo::exists(path) && !options->overwrite)
        return verbFailed(QStringLiteral("create"), QStringLiteral("File exists"));

    QElapsedTimer timer;
    timer.start();
    progress(*options, "Initializing\u2026");
    // -volname comes first, then the source folder's name without its last extension, so
    // "My.App.app" gives "My.App". Without a source the volume is "untitled".
    const QString volumeName = !options->volumeName.isEmpty() ? options->volumeName
        : !options->sourceFolder.isEmpty() ? QFileInfo(options->sourceFolder).completeBaseName()
                                           : QStringLiteral("untitled");
    progress(*options, "Creating\u2026");
    progress(*options, "Copying files\u2026");
    // The image is complete in memory before the destination is written, so a source that can't be
    // read leaves an existing file untouched even with -ov.
    const Result<DiskImage> image = makeImage(*options, volumeName);
    if (!image)
        return verbFailed(QStringLiteral("create"), image.error());
    progress(*options, "Preparing imaging engine\u2026");
    progress(*options, "Compressing\u2026");
    QString error;
    if (!image->write(path, &error))
        return verbFailed(QStringLiteral("create"), error);
    // Comes after the write, so the elapsed time covers both building and writing the image.
    printSummary(*options, *image, timer);
    printCreated(*options, path);
    return 0;
}
