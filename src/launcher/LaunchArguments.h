#pragma once

#include <optional>
#include <string>
#include <vector>

// What the kestrane command was given, read without Qt: whether the launch is only a hand-over of
// items to a running Kestrane (no options, no URLs, text the bus can carry), and the items as the
// application itself makes them absolute, so the running instance gets the same paths either way.
namespace LaunchArguments {

// The arguments after the program's name.
std::vector<std::string> afterProgram(int argc, char *argv[]);

// Only plain items (or none) are handed over by the launcher; anything else (an option, a file URL,
// text that is not UTF-8) is left to the application, which reads it as it always has.
bool onlyItems(const std::vector<std::string> &arguments);

// The item made absolute against the folder and cleaned of ".", ".." and doubled or trailing
// slashes, exactly as QDir::cleanPath does (a ".." above the root stays).
std::string absolutePath(const std::string &item, const std::string &currentFolder);
// The current folder; absent when it cannot be read (it was removed, or is out of reach).
std::optional<std::string> currentFolder();

// Whether the bytes are valid UTF-8 (the bus refuses any other text).
bool isUtf8(const std::string &text);

} // namespace LaunchArguments
