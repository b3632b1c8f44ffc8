// file: Linux's own file(1) knows Mach-O, so the system's tool answers with its own output and
// exit status.
#include "ToolConsole.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
constexpr const char *systemFile = "/usr/bin/file";
constexpr int CannotRunStatus = 127;
} // namespace

int main(int argc, char *argv[])
{
    // The file looked at is the last argument.
    const QString path = argc > 1 ? QFile::decodeName(argv[argc - 1]) : QString();
    if (const std::optional<int> status = ToolConsole::begin(QStringLiteral("file"), path))
        return *status;
    argv[0] = const_cast<char *>("file");
    ::execv(systemFile, argv);
    std::fprintf(stderr, "file: cannot run %s: %s\n", systemFile, std::strerror(errno));
    return CannotRunStatus;
}
