/*
 * Turns the words after the program name into a NotarytoolArguments, or into a message saying why
 * they can't be read. The first word picks the command; each later word goes either to takeOption,
 * when it starts with a dash, or to a list of positionals. That list is checked against the
 * command's counts only after the loop, so options and positionals may come in any order. Whether
 * the options make sense together is not judged here.
 */
#include "NotarytoolArguments.h"

#include <QHash>

namespace {

using Command = NotarytoolArguments::Command;

const QHash<QString, Command> &subcommands()
{
    // Built on the first call and kept, so the iterators that parse compares come from one and the
    // same table.
    static const QHash<QString, Command> names{{QStringLiteral("submit"), Command::Submit},
        {QStringLiteral("info"), Command::Info}, {QStringLiteral("log"), Command::Log},
        {QStringLiteral("history"), Command::History},
        {QStringLiteral("store-credentials"), Command::StoreCredentials},
        {QStringLiteral("help"), Command::Help}};
    return names;
}

// The positional arguments each command takes: required, then optional.
std::pair<int, int> positionalCounts(Command command)
{
    switch (command) {
    case Command::Submit:
    case Command::Info:
    case Command::StoreCredentials:
        return {1, 0};
    case Command::Log:
        return {1, 1};
    case Command::History:
    case Command::Help:
        break;
    }
    return {0, 0};
}

// Names the missing word in parse's error. The default serves Info and Log; History and Help
// require nothing, so parse never asks for theirs.
QString positionalName(Command command)
{
    switch (command) {
    case Command::Submit:
        return QStringLiteral("<file-path>");
    case Command::StoreCredentials:
        return QStringLiteral("<profile-name>");
    default:
        return QStringLiteral("<submission-id>");
    }
}

// Serves both as the test for a known option and as the place to store its value. The pointer
// leads into parsed and is valid only as long as that object. --password is absent because its
// field is an optional, which a QString pointer can't reach.
QString *valueField(NotarytoolArguments &parsed, const QString &option)
{
    if (option == QLatin1String("--apple-id"))
        return &parsed.appleID;
    if (option == QLatin1String("--team-id"))
        return &parsed.teamID;
    if (option == QLatin1String("--key"))
        return &parsed.keyPath;
    if (option == QLatin1String("--key-id"))
        return &parsed.keyID;
    if (option == QLatin1String("--issuer"))
        return &parsed.issuer;
    if (option == QLatin1String("--keychain-profile") || option == QLatin1String("-p"))
        return &parsed.keychainProfile;
    return nullptr;
}

// Handles the option at index and, if it takes a value, moves index onto that value, so that the
// loop in parse steps past both. On false, error is set.
bool takeOption(NotarytoolArguments &parsed, const QStringList &arguments, qsizetype &index, QString *error)
{
    const QString option = arguments.at(index);
    if (option == QLatin1String("--no-wait"))
        return true;
    if (option == QLatin1String("--wait")) {
        parsed.wait = true;
        return true;
    }
    if (option == QLatin1String("--validate"))
        return true;
    // Every option that takes a value must pass this test, including --timeout, whose value is
    // consumed below but stored nowhere.
    const bool known = valueField(parsed, option) || option == QLatin1String("--password")
        || option == QLatin1String("--output-format") || option == QLatin1String("--timeout");
    if (!known) {
        *error = QStringLiteral("Unknown option '%1'").arg(option);
        return false;
    }
    // For "submit a.zip --key", index is 2 and size is 3, so 3 >= 3 reports the missing value
    // instead of reading past the end.
    if (index + 1 >= arguments.size()) {
        *error = QStringLiteral("Missing value for '%1'").arg(option);
        return false;
    }
    // The value is taken as it stands, even when it starts with a dash.
    const QString value = arguments.at(++index);
    if (option == QLatin1String("--password"))
        parsed.password = value;
    else if (option == QLatin1String("--output-format")) {
        if (value != QLatin1String("json") && value != QLatin1String("plist")
            && value != QLatin1String("normal")) {
            *error =
                QStringLiteral("The value '%1' is invalid for '--output-format <output-format>'").arg(value);
            return false;
        }
        // Assigned rather than only set, so the last --output-format given wins.
        parsed.jsonOutput = value == QLatin1String("json");
    } else if (QString *field = valueField(parsed, option))
        *field = value;
    return true;
}

} // namespace

std::optional<NotarytoolArguments> NotarytoolArguments::parse(const QStringList &arguments, QString *error)
{
    NotarytoolArguments parsed;
    // Help is the default command, so an untouched result asks for the usage text. Only the first
    // word is looked at.
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help")
        || arguments.first() == QLatin1String("-h"))
        return parsed;
    const auto command = subcommands().constFind(arguments.first());
    if (command == subcommands().constEnd()) {
        *error = QStringLiteral("Unexpected argument '%1'").arg(arguments.first());
        return std::nullopt;
    }
    parsed.command = *command;
    QStringList positional;
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        const QString &word = arguments.at(index);
        if (word.startsWith(QLatin1Char('-'))) {
            if (!takeOption(parsed, arguments, index, error))
                return std::nullopt;
        } else {
            positional.append(word);
        }
    }
    const auto [required, optional] = positionalCounts(parsed.command);
    if (positional.size() < required) {
        *error = QStringLiteral("Missing expected argument '%1'").arg(positionalName(parsed.command));
        return std::nullopt;
    }
    // For log the limit is 1 + 1, so with three positionals the one at index 2 is named in the
    // error.
    if (positional.size() > required + optional) {
        *error = QStringLiteral("Unexpected argument '%1'").arg(positional.at(required + optional));
        return std::nullopt;
    }
    if (required > 0)
        parsed.subject = positional.first();
    // Only log gets this far with two positionals; the check above has stopped the others.
    if (positional.size() > 1)
        parsed.logFile = positional.at(1);
    return parsed;
}

QString NotarytoolArguments::usage()
{
    return QStringLiteral(
        "OVERVIEW: Manage submissions to the Apple notary service\n\n"
        "USAGE: notarytool <subcommand>\n\n"
        "SUBCOMMANDS:\n"
        "  store-credentials       Validate and store authentication credentials in the keychain.\n"
        "  submit                  Submit an archive to the Apple notary service.\n"
        "  info                    Get status information for a submission.\n"
        "  history                 Get a list of all of the team's previous submissions.\n"
        "  log                     Retrieve notarization log for a single completed submission.\n");
}
