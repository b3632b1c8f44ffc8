/*
 * Turns SIGTERM and SIGINT into a byte on a pipe, which a socket notifier watches in order to quit
 * the application.
 */
#include "TerminationSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop reads the pipe.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void quitOnTerminationSignals()
{
    // A pipe that is already open means an earlier call did the setup.
    if (signalPipe[0] >= 0 || ::pipe(signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(
        notifier, &QSocketNotifier::activated, QCoreApplication::instance(), &QCoreApplication::quit);
    // Handlers come last, since they write to the pipe.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
}
