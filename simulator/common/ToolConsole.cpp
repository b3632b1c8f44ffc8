#include "ToolConsole.h"

#include "Scenario.h"

#include <QFileInfo>
#include <QSaveFile>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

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

// Text as the scenario gives it, a line break added when missing; nothing for no text.
void writeText(FILE *stream, const QString &text)
{
    if (text.isEmpty())
        return;
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    if (!bytes.endsWith('\n'))
        fputc('\n', stream);
    fflush(stream);
}

// Ends the process by the signal with its default action, whatever handler a runtime (a
// sanitizer's, for instance) has put in its place.
[[noreturn]] void endBySignal(int number)
{
    std::signal(number, SIG_DFL);
    std::raise(number);
    std::_Exit(128 + number);
}

// Announces the hold (RELEASE.held holds the pid, written whole) and waits until RELEASE exists.
void waitForRelease(const ToolHold &hold)
{
    QSaveFile announcement(hold.releaseFile + QStringLiteral(".held"));
    if (announcement.open(QIODevice::WriteOnly)) {
        announcement.write(QByteArray::number(qint64(getpid())) + '\n');
        announcement.commit();
    }
    constexpr std::chrono::milliseconds poll{20};
    while (!QFileInfo::exists(hold.releaseFile))
        std::this_thread::sleep_for(poll);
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
    const int call = Scenario::countCall(tool);
    if (const auto hold = scenario->holdFor(tool, path, call))
        waitForRelease(*hold);
    const auto failure = scenario->failureFor(tool, path, call);
    if (!failure)
        return std::nullopt;
    writeText(stdout, failure->standardOutput);
    writeText(stderr, failure->standardError);
    if (failure->signal != 0)
        endBySignal(failure->signal);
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
