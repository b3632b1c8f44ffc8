/*
 * Locates the running command through /proc, picks the first executable candidate beside it or in
 * the libexec folder, and replaces the process with it.
 */
#include "launcher/ApplicationBinary.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace ApplicationBinary {
namespace {

bool isExecutableFile(const std::string &path)
{
    // access() alone would also accept a folder that can be searched, hence the test for a regular
    // file.
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::string> commandFolder()
{
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink() cuts a long path silently, so a result filling the whole buffer is treated as
    // incomplete.
    if (length <= 0 || std::size_t(length) >= path.size())
        return std::nullopt;
    path.resize(std::size_t(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    // For "/kestrane" the slash is at 0 and substr() would give an empty folder.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<std::string> find(const std::string &commandFolder)
{
    // KESTRANE_LIBEXEC_FROM_BINDIR: the libexec folder relative to the installed command's folder.
    for (const std::string &candidate : {commandFolder + '/' + fileName,
             commandFolder + '/' + KESTRANE_LIBEXEC_FROM_BINDIR + '/' + fileName}) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

void exec(const std::string &path, char *argv[])
{
    ::execv(path.c_str(), argv);
}

} // namespace ApplicationBinary
