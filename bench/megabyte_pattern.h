#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

// The bytes the megabyte writer sends on each stream: different per stream and per position, so
// lost, repeated, reordered or swapped chunks all show.
enum class MegabyteStream { Output, Error };

inline constexpr size_t megabyteSize = 1024 * 1024;
inline constexpr size_t megabyteChunk = 4096;

inline std::string megabytePattern(MegabyteStream stream)
{
    // A cycle of 251 printable bytes (prime, so it never lines up with the chunks), entered at a
    // different place for each chunk and stream.
    constexpr size_t cycleLength = 251;
    constexpr size_t printableCount = 94;
    std::string cycle(2 * cycleLength, '\0');
    for (size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = static_cast<char>('!' + (i % cycleLength) % printableCount);
    const size_t offset = stream == MegabyteStream::Output ? 0 : 17;
    std::string bytes;
    bytes.reserve(megabyteSize);
    for (size_t chunk = 0; chunk < megabyteSize / megabyteChunk; ++chunk) {
        size_t start = (chunk * 7 + offset) % cycleLength;
        while (bytes.size() < (chunk + 1) * megabyteChunk) {
            const size_t count = std::min(cycleLength, (chunk + 1) * megabyteChunk - bytes.size());
            bytes.append(cycle, start, count);
            start = (start + count) % cycleLength;
        }
    }
    return bytes;
}
