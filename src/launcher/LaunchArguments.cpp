/*
 * Judges and prepares the command's arguments using only the standard library and POSIX.
 * onlyItems() decides whether they are plain items, checking each with isUtf8(); absolutePath()
 * then joins an item to the folder from currentFolder(). The path is cleaned as text alone, so
 * links are not resolved and the item need not exist.
 */
#include "launcher/LaunchArguments.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <unistd.h>

namespace LaunchArguments {
namespace {

bool startsWithFileScheme(const std::string &argument)
{
    static const std::string scheme = "file:";
    if (argument.size() < scheme.size())
        return false;
    // Setting bit 0x20 turns an ASCII capital into its small letter ('F' 0x46 becomes 0x66), so
    // "FILE:" matches too.
    return std::equal(scheme.begin(), scheme.end(), argument.begin(),
        [](char expected, char found) { return expected == (found | 0x20); });
}

// The number of continuation bytes a lead byte announces; -1 for a byte that cannot lead.
int continuationBytes(unsigned char lead)
{
    if (lead < 0x80)
        return 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 1;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 3;
    return -1;
}

// The code point's own limits: no overlong forms, no surrogates, nothing past U+10FFFF.
bool secondByteFits(unsigned char lead, unsigned char second)
{
    // For example, 0xED 0xA0 0x80 would decode to the surrogate U+D800, and 0xF4 0x90 would begin
    // U+110000.
    switch (lead) {
    case 0xE0:
        return second >= 0xA0;
    case 0xED:
        return second <= 0x9F;
    case 0xF0:
        return second >= 0x90;
    case 0xF4:
        return second <= 0x8F;
    default:
        return true;
    }
}

} // namespace

std::vector<std::string> afterProgram(int argc, char *argv[])
{
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index)
        arguments.emplace_back(argv[index]);
    return arguments;
}

bool onlyItems(const std::vector<std::string> &arguments)
{
    // True for an empty list, so a launch without arguments qualifies.
    return std::all_of(arguments.begin(), arguments.end(), [](const std::string &argument) {
        return !argument.empty() && argument.front() != '-' && !startsWithFileScheme(argument)
            && isUtf8(argument);
    });
}

std::string absolutePath(const std::string &item, const std::string &currentFolder)
{
    const std::string joined = !item.empty() && item.front() == '/' ? item : currentFolder + '/' + item;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        // After the last slash find() gives npos, which min() turns into the text's end.
        const std::size_t slash = std::min(joined.find('/', start), joined.size());
        const std::string part = joined.substr(start, slash - start);
        // As QDir::cleanPath, a ".." above the root is kept.
        if (part == "..") {
            // "/a/../../b" drops "a" for the first "..", keeps the second and gives "/../b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string path;
    for (const std::string &part : parts)
        path += '/' + part;
    return path.empty() ? std::string("/") : path;
}

std::optional<std::string> currentFolder()
{
    std::string folder(PATH_MAX, '\0');
    if (::getcwd(folder.data(), folder.size()) == nullptr)
        return std::nullopt;
    // Cuts the buffer at getcwd()'s terminating null.
    folder.resize(folder.find('\0'));
    return folder;
}

bool isUtf8(const std::string &text)
{
    for (std::size_t index = 0; index < text.size();) {
        const auto lead = static_cast<unsigned char>(text[index]);
        const int following = continuationBytes(lead);
        // Refuses a sequence cut off by the end of the text before its missing bytes are read: a
        // final 0xC3 leaves 1 byte where 2 are needed.
        if (following < 0 || text.size() - index <= std::size_t(following))
            return false;
        for (int offset = 1; offset <= following; ++offset) {
            const auto next = static_cast<unsigned char>(text[index + std::size_t(offset)]);
            if ((next & 0xC0) != 0x80 || (offset == 1 && !secondByteFits(lead, next)))
                return false;
        }
        index += std::size_t(following) + 1;
    }
    return true;
}

} // namespace LaunchArguments
