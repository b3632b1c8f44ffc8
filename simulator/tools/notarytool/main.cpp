// The simulated notarytool: Xcode's client of the notary service, found by xcrun.
#include "NotarytoolArguments.h"
#include "NotarytoolSession.h"
#include "Scenario.h"
#include "ToolConsole.h"

#include <QCoreApplication>

namespace {
// swift-argument-parser's status for a command line it cannot read.
const int usageStatus = 64;
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const Scenario scenario = Scenario::current(); // a malformed one is refused below
    QString error;
    const std::optional<NotarytoolArguments> arguments =
        NotarytoolArguments::parse(application.arguments().mid(1), &error);
    if (const std::optional<int> status =
            ToolConsole::begin(QStringLiteral("notarytool"), arguments ? arguments->subject : QString()))
        return *status;
    if (!arguments) {
        ToolConsole::printError(QStringLiteral("Error: %1\n%2").arg(error, NotarytoolArguments::usage()));
        return usageStatus;
    }
    return NotarytoolSession(*arguments, scenario).run();
}
