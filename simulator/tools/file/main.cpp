// file: Linux's own file(1) knows Mach-O, so the system's tool answers with its own output and
// exit status.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
constexpr const char *systemFile = "/usr/bin/file";
constexpr int CannotRunStatus = 127;
} // namespace

int main(int, char *argv[])
{
    argv[0] = const_cast<char *>("file");
    ::execv(systemFile, argv);
    std::fprintf(stderr, "file: cannot run %s: %s\n", systemFile, std::strerror(errno));
    return CannotRunStatus;
}
