#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Runs one tool directly (no shell), the path resolved under the system root, and answers its
// standard output as UTF-8 (absent when it is not valid UTF-8 or empty). Standard error goes to
// ours; the exit status is not reported. A tool that cannot be started is reported on our standard
// error in our own words.
std::optional<QString> runCommandSimple(const QString &toolPath, const QStringList &arguments);
