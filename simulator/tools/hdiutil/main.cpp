// hdiutil: creates, attaches and detaches the simulator's disk images with the command lines
// and reports of macOS's hdiutil.
#include "Commands.h"
#include "ToolConsole.h"

#include <QFile>

#include <cstdio>

namespace {

constexpr int FailureStatus = 1;

int usage()
{
    std::fputs("Usage: hdiutil <verb> <options>\n"
               "<verb> is one of the following:\n"
               "attach\n"
               "create\n"
               "detach\n"
               "eject\n"
               "help\n"
               "usage\n",
        stderr);
    return FailureStatus;
}

} // namespace

int verbFailed(const QString &verb, const QString &reason)
{
    std::fprintf(stderr, "hdiutil: %s failed - %s\n", verb.toLocal8Bit().constData(),
        reason.toLocal8Bit().constData());
    return FailureStatus;
}

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    const QString verb = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // The image or mount point a call works on is its last argument.
    if (const std::optional<int> status =
            ToolConsole::begin(QStringLiteral("hdiutil"), arguments.value(arguments.size() - 1)))
        return *status;
    if (verb == QLatin1String("create"))
        return runCreate(arguments);
    if (verb == QLatin1String("attach"))
        return runAttach(arguments);
    if (verb == QLatin1String("detach") || verb == QLatin1String("eject"))
        return runDetach(arguments);
    if (verb == QLatin1String("help") || verb == QLatin1String("usage")) {
        usage();
        return 0;
    }
    return usage();
}
