#pragma once

#include <QString>

#include <optional>

// Runs "/bin/sh -c COMMAND" and answers its standard output as UTF-8 (absent when it is not
// valid UTF-8 or empty). Standard error goes to ours; the exit status is not reported.
std::optional<QString> runCommandSimple(const QString &commandLine);
