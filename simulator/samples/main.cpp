// make-sample [--signed] KIND DIR [NAME]: builds a sample item to sign and submit, prints its path.
#include "SampleBuilder.h"
#include "ToolConsole.h"

namespace {
constexpr int StatusUsage = 2;
constexpr int StatusFailure = 1;
} // namespace

int main(int argc, char **argv)
{
    QStringList arguments = ToolConsole::arguments(argc, argv);
    // value(0) answers an empty string when there are no arguments. Removing the flag moves KIND
    // to index 0 for the code below.
    const bool signedContents = arguments.value(0) == QLatin1String("--signed");
    if (signedContents)
        arguments.removeFirst();
    // The size is tested first, so arguments[0] is read only when it exists.
    const auto kind = arguments.size() >= 2 ? SampleBuilder::kindNamed(arguments[0]) : std::nullopt;
    if (!kind || arguments.size() > 3) {
        ToolConsole::printError(
            QStringLiteral("usage: make-sample app|script-app|plugin|framework|pkg|dmg DIR [NAME]\n"
                           "       make-sample --signed pkg|dmg DIR [NAME]"));
        return StatusUsage;
    }
    // Without NAME, value(2) is empty and build picks the kind's default name. A flag such as
    // --signed with app is refused there, giving status 1 instead of the usage status 2.
    const auto path = SampleBuilder::build(*kind, arguments[1], arguments.value(2), signedContents);
    if (!path) {
        ToolConsole::printError(QStringLiteral("make-sample: ") + path.error());
        return StatusFailure;
    }
    ToolConsole::printOutput(path.value());
    return 0;
}
