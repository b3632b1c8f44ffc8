// The simulated `spctl`: `spctl --assess --type exec|execute|open|install [-v...] PATH...`.
#include "Assessment.h"
#include "ToolConsole.h"

#include <optional>

namespace {

constexpr int StatusRejected = 3;
constexpr int StatusFailure = 1;
constexpr int StatusUsage = 2;
const QString Tool = QStringLiteral("spctl");

std::optional<Assessment::Type> typeNamed(const QString &name)
{
    if (name == QLatin1String("exec") || name == QLatin1String("execute"))
        return Assessment::Type::Execute;
    if (name == QLatin1String("open"))
        return Assessment::Type::Open;
    if (name == QLatin1String("install") || name == QLatin1String("installer"))
        return Assessment::Type::Install;
    return std::nullopt;
}

struct Command {
    bool assess = false;
    Assessment::Type type = Assessment::Type::Execute;
    int verbosity = 0;
    QStringList paths;
    // When this is not empty the other fields must not be used; main() prints it and stops.
    QString error;
};

Command parse(const QStringList &arguments)
{
    Command command;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--assess") || argument == QLatin1String("-a")) {
            command.assess = true;
        } else if (argument == QLatin1String("--type") || argument == QLatin1String("-t")
            || argument == QLatin1String("--context")) {
            // A trailing --type has no value, and reading on would run past the end of the list.
            if (i + 1 >= arguments.size()) {
                command.error = QStringLiteral("spctl: option requires an argument -- %1").arg(argument);
                return command;
            }
            // Stepping past the value keeps it from being taken for a path. That matters for
            // --context too, whose value is otherwise ignored.
            const QString value = arguments[++i];
            if (argument == QLatin1String("--context"))
                continue;
            const auto type = typeNamed(value);
            if (!type) {
                command.error = QStringLiteral("spctl: unrecognized type %1").arg(value);
                return command;
            }
            command.type = *type;
        } else if (argument == QLatin1String("--verbose")) {
            ++command.verbosity;
        } else if (argument.size() > 1 && argument.startsWith(QLatin1Char('-'))
            && argument.mid(1).count(QLatin1Char('v')) == argument.size() - 1) {
            // For -vvv the size is 4 and three v's follow the dash, so the test passes and 3 is
            // added. A lone dash fails the size test and is refused below as an unrecognized
            // option.
            command.verbosity += int(argument.size() - 1);
        } else if (argument.startsWith(QLatin1Char('-'))) {
            command.error = QStringLiteral("spctl: unrecognized option %1").arg(argument);
            return command;
        } else {
            command.paths.append(argument);
        }
    }
    // Without --assess or without a path the usage text is the error. Passing this check is what
    // lets main() call paths.first().
    if (!command.assess || command.paths.isEmpty())
        command.error = QStringLiteral("System Policy Basic Usage:\n"
                                       "       spctl --assess [--type type] [-v] path ... # assessment");
    return command;
}

void report(const Assessment &assessment, int verbosity)
{
    // An accepted item is silent unless -v is given, so the exit status alone tells. A refused one
    // shows its verdict at any verbosity; the source needs one v and the origin two.
    if (assessment.accepted && verbosity == 0)
        return;
    ToolConsole::printError(assessment.verdict);
    ToolConsole::printErrorLines(assessment.details);
    if (verbosity > 0 && !assessment.source.isEmpty())
        ToolConsole::printError(QStringLiteral("source=") + assessment.source);
    if (verbosity > 1 && !assessment.origin.isEmpty())
        ToolConsole::printError(QStringLiteral("origin=") + assessment.origin);
}

} // namespace

int main(int argc, char **argv)
{
    const Command command = parse(ToolConsole::arguments(argc, argv));
    if (!command.error.isEmpty()) {
        ToolConsole::printError(command.error);
        return StatusUsage;
    }
    if (const auto failure = ToolConsole::begin(Tool, command.paths.first()))
        return *failure;
    int status = 0;
    // Every path is assessed even after a failure. The status comes from the last path that was
    // not accepted: a rejected path followed by a missing one gives 1, the other way round gives
    // 3, and accepted paths leave it unchanged.
    for (const QString &path : command.paths) {
        const Assessment assessment = Assessment::of(path, command.type);
        report(assessment, command.verbosity);
        if (!assessment.accepted)
            status = assessment.missing ? StatusFailure : StatusRejected;
    }
    return status;
}
