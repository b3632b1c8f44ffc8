#pragma once

#include <optional>
#include <string>

// The application's own executable, which the kestrane command starts when no Kestrane is
// running: kestrane-app beside the command (the build tree), else in its libexec folder, found
// from where the command itself lies (so an installation under any prefix or DESTDIR finds its
// own). No environment variable or argument can point it elsewhere.
namespace ApplicationBinary {

inline constexpr const char *fileName = "kestrane-app";

// The folder the running command lies in, links resolved.
std::optional<std::string> commandFolder();
// The first candidate that is an executable file.
std::optional<std::string> find(const std::string &commandFolder);

// Replaces this process with the application, the arguments and environment unchanged; returns
// only when that failed (errno says why).
void exec(const std::string &path, char *argv[]);

} // namespace ApplicationBinary
