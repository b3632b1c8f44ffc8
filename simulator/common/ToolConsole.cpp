/*
 * Gives command-line tools their line output, their arguments and a common start. A tool calls
 * begin before its own work and exits at once if that answers a status.
 */
#include "ToolConsole.h"

#include "Scenario.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace ToolConsole {
namespace {

constexpr int MalformedScenarioStatus = 78; // EX_CONFIG

void write(FILE *stream, const QString &text)
{
    // The newline joins the same buffer, and the flush shows each line at once, even when the
    // stream is a pipe.
    const QByteArray bytes = text.toUtf8() + '\n';
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fflush(stream);
}

} // namespace

void printError(const QString &text)
{
    write(stderr, text);
}

void printOutput(const QString &text)
{
    write(stdout, text);
}

void printErrorLines(const QStringList &lines)
{
    for (const QString &line : lines)
        printError(line);
}

std::optional<int> begin(const QString &tool, const QString &path)
{
    const Result<Scenario> scenario = Scenario::inForce();
    if (!scenario) {
        printError(tool + QStringLiteral(": ") + Scenario::unusable(scenario.error()));
        return MalformedScenarioStatus;
    }
    const double delay = scenario->toolDelays.value(tool);
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    // The delay has passed by now, so a run set to fail is slowed as well. Even a status of 0 ends
    // the run; only an empty optional lets it go on.
    const auto failure = scenario->failureFor(tool, path);
    if (!failure)
        return std::nullopt;
    if (!failure->standardError.isEmpty()) {
        const QByteArray bytes = failure->standardError.toUtf8();
        fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        if (!bytes.endsWith('\n'))
            fputc('\n', stderr);
    }
    return failure->status;
}

QStringList arguments(int argc, char **argv)
{
    QStringList list;
    for (int i = 1; i < argc; ++i)
        list.append(QString::fromUtf8(argv[i]));
    return list;
}

} // namespace ToolConsole
