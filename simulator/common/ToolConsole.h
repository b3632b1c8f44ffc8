#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the signing tools share at their edges: writing lines to the standard streams and
// honouring the scenario's failure rules.
namespace ToolConsole {

void printError(const QString &text); // text + "\n" on standard error
void printOutput(const QString &text); // text + "\n" on standard output
void printErrorLines(const QStringList &lines);

// The status to exit with when the scenario makes this call of the tool fail (its standard-error
// text already written); none otherwise.
std::optional<int> scenarioFailure(const QString &tool, const QString &path);

// The arguments of main as text (UTF-8 names, as the file system has them).
QStringList arguments(int argc, char **argv);

} // namespace ToolConsole
