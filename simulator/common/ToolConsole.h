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

// Starts one run of a tool under the scenario in force. A malformed scenario fails the run with a
// message naming the problem; otherwise the tool's delay is slept (a SIGTERM meanwhile ends the
// process, as it ends the real tool) and the call is counted against the failure rules. Answers
// the status to exit with at once (its standard-error text already written), none to go on.
std::optional<int> begin(const QString &tool, const QString &path);

// The arguments of main as text (UTF-8 names, as the file system has them).
QStringList arguments(int argc, char **argv);

} // namespace ToolConsole
