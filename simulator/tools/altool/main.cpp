// The simulated altool: the notary service's command-line client.
#include "AltoolArguments.h"
#include "AltoolSession.h"
#include "Diagnostics.h"
#include "Scenario.h"
#include "ToolConsole.h"

#include <QCoreApplication>

namespace {
const int usageStatus = 1;
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const Scenario scenario = Scenario::current(); // a malformed one is refused below
    QString error;
    // mid(1) drops the program name. The scenario has to be read first because its major version
    // is an input to the parse.
    const std::optional<AltoolArguments> arguments =
        AltoolArguments::parse(application.arguments().mid(1), scenario.altoolMajorVersion, &error);
    // Runs before a parse error is reported, so a status from begin() takes precedence over the
    // usage error. Without parsed arguments there is no file to pass, hence the empty string.
    if (const std::optional<int> status =
            ToolConsole::begin(QStringLiteral("altool"), arguments ? arguments->file : QString()))
        return *status;
    if (!arguments) {
        Diagnostics::printLine(QStringLiteral("altool"),
            QStringLiteral("*** Error: %1 Run altool -h for its usage.").arg(error));
        return usageStatus;
    }
    return AltoolSession(*arguments, scenario).run();
}
