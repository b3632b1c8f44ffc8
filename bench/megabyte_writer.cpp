// Writes one mebibyte to standard output and one to standard error, alternating in small chunks,
// so a reader that does not drain both pipes at once leaves it blocked for ever.
#include "megabyte_pattern.h"

#include <cerrno>
#include <unistd.h>

namespace {
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}
} // namespace

int main()
{
    const std::string output = megabytePattern(MegabyteStream::Output);
    const std::string error = megabytePattern(MegabyteStream::Error);
    for (size_t at = 0; at < megabyteSize; at += megabyteChunk) {
        if (!writeAll(STDOUT_FILENO, output.data() + at, megabyteChunk)
            || !writeAll(STDERR_FILENO, error.data() + at, megabyteChunk))
            return 1;
    }
    return 0;
}
