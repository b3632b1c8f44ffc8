// The simulated `pkgutil`: `pkgutil --expand-full PKG DIR` lays a flat package out as a folder,
// as the real tool does: DIR/Distribution, DIR/NAME.pkg/PackageInfo and the installed tree under
// DIR/NAME.pkg/Payload. DIR must not exist yet.
#include "FlatPackage.h"
#include "ToolConsole.h"

#include <QFileInfo>

namespace {

constexpr int StatusFailure = 1;
constexpr int StatusUsage = 2;
const QString Tool = QStringLiteral("pkgutil");

struct Command {
    QString package;
    QString folder;
};

std::optional<Command> parse(const QStringList &arguments)
{
    if (arguments.size() != 3 || arguments[0] != QLatin1String("--expand-full"))
        return std::nullopt;
    return Command{arguments[1], arguments[2]};
}

} // namespace

int main(int argc, char **argv)
{
    const auto command = parse(ToolConsole::arguments(argc, argv));
    if (!command) {
        ToolConsole::printError(QStringLiteral("Usage: pkgutil --expand-full <pkg-path> <dir-path>"));
        return StatusUsage;
    }
    if (const auto failure = ToolConsole::begin(Tool, command->package))
        return *failure;
    if (QFileInfo::exists(command->folder) || QFileInfo(command->folder).isSymLink()) {
        ToolConsole::printError(QStringLiteral("Error: %1 already exists").arg(command->folder));
        return StatusFailure;
    }
    const auto package = FlatPackage::read(command->package);
    if (!package) {
        ToolConsole::printError(
            QStringLiteral("Could not open package for expansion: %1").arg(command->package));
        return StatusFailure;
    }
    QString error;
    if (!package->expandTo(command->folder, &error)) {
        ToolConsole::printError(QStringLiteral("Error: %1").arg(error));
        return StatusFailure;
    }
    return 0;
}
