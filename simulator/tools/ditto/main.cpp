// ditto: makes (-c -k) and extracts (-x -k) zip archives with the options of macOS's ditto.
#include "ToolConsole.h"
#include "ZipExtractor.h"
#include "ZipWriter.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

// Shared by bad usage and by failed operations, so the exit status alone doesn't tell a caller
// which of the two happened.
constexpr int FailureStatus = 1;

// Options that change nothing here (resource forks, quarantine, ACLs, HFS compression).
const QStringList acceptedFlags{"--sequesterRsrc", "--rsrc", "--norsrc", "--extattr", "--noextattr", "--qtn",
    "--noqtn", "--acl", "--noacl", "--nocache", "--hfsCompression", "--nohfsCompression",
    "--preserveHFSCompression", "--nopreserveHFSCompression", "-v", "-V", "-X", "--persistRoot"};
// Each of these takes the next word as its value. parse skips both, otherwise the value would be
// counted as an operand.
const QStringList valueFlags{"--zlibCompressionLevel", "--arch", "--bom"};

// What the command line asked for. parse only records it; main decides which combinations are
// allowed.
struct Options {
    bool create = false;
    bool extract = false;
    bool zip = false;
    bool keepParent = false;
    QStringList operands;
};

// Answers the failure status so that main can return the call directly.
int usage()
{
    std::fputs("Usage: ditto [ <options> ] src [ ... src ] dst\n"
               "\n"
               "    <options> are any of:\n"
               "    -h                         print full usage\n"
               "    -v                         print a line of status for each source copied\n"
               "    -V                         print a line of status for every file copied\n"
               "    -X                         no crossing devices\n"
               "    -c                         create an archive at dst (by default CPIO format)\n"
               "    -x                         src(s) are archives\n"
               "    -z                         gzip compress CPIO archive\n"
               "    -j                         bzip2 compress CPIO archive\n"
               "    -k                         archives are PKZip\n"
               "    --keepParent               parent directory name src is embedded in dst_archive\n"
               "    --[no]rsrc                 copy resource forks\n"
               "    --[no]extattr              copy extended attributes\n"
               "    --[no]qtn                  copy quarantine information\n"
               "    --[no]acl                  copy access control lists\n"
               "    --sequesterRsrc            copy resources via polite directory (PKZip only)\n",
        stderr);
    return FailureStatus;
}

// Answers false at the first unknown option. For example, "-c -k --keepParent App App.zip" sets
// create, zip and keepParent and leaves the operands App and App.zip.
bool parse(int argc, char *argv[], Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const QString word = QString::fromLocal8Bit(argv[i]);
        // Options are compared as whole words, so joined letters such as "-ck" are refused as
        // unknown. A lone "-" is too short for the unknown-option test and counts as an operand.
        if (word == QLatin1String("-c"))
            options.create = true;
        else if (word == QLatin1String("-x"))
            options.extract = true;
        else if (word == QLatin1String("-k"))
            options.zip = true;
        else if (word == QLatin1String("--keepParent"))
            options.keepParent = true;
        else if (valueFlags.contains(word))
            ++i;
        else if (acceptedFlags.contains(word))
            continue;
        else if (word.startsWith(QLatin1Char('-')) && word.size() > 1)
            return false;
        else
            options.operands.append(QFile::decodeName(argv[i]));
    }
    return true;
}

int report(const QString &error)
{
    std::fprintf(stderr, "ditto: %s\n", error.toLocal8Bit().constData());
    return FailureStatus;
}

} // namespace

int main(int argc, char *argv[])
{
    Options options;
    // create equals extract both when neither was given and when both were, so this one comparison
    // demands exactly one of them. Only a single source and a single destination are accepted.
    if (!parse(argc, argv, options) || options.operands.size() != 2 || options.create == options.extract)
        return usage();
    // Checked after the usage test, so a well-formed command that lacks -k gets this specific
    // reason instead of the usage text.
    if (!options.zip)
        return report(QStringLiteral("only PKZip archives (-k) are supported"));
    // An answered status ends the run here with that status; an empty answer lets the work go on.
    if (const std::optional<int> status = ToolConsole::begin(QStringLiteral("ditto"), options.operands.at(0)))
        return *status;
    QString error;
    // keepParent matters only when creating; extraction doesn't receive it.
    const bool ok = options.create
        ? ZipWriter::write(options.operands.at(0), options.operands.at(1), options.keepParent, &error)
        : ZipExtractor::extract(options.operands.at(0), options.operands.at(1), &error);
    return ok ? 0 : report(error);
}
