/*
 * Turns the words after the program name into one AltoolArguments, or into a single usage message.
 * parse reads the list once from left to right, trying each word as a command, then as the output
 * format, then as an option that fills a text field. The helpers share the caller's index and
 * error string: taking a value moves the index forward, and a false return means the message is
 * set. Required options are checked after the last word, so their order is free.
 */
#include "AltoolArguments.h"

#include <QHash>

namespace {

using Command = AltoolArguments::Command;

const QHash<QString, Command> &commandOptions()
{
    // Built once, on the first call. parse compares an iterator from one call with the end from
    // another, which works because both calls return this same table.
    static const QHash<QString, Command> options{
        {QStringLiteral("-h"), Command::Help},
        {QStringLiteral("--help"), Command::Help},
        {QStringLiteral("--notarize-app"), Command::NotarizeApp},
        {QStringLiteral("--notarization-info"), Command::NotarizationInfo},
        {QStringLiteral("--notarization-history"), Command::NotarizationHistory},
        {QStringLiteral("--list-providers"), Command::ListProviders},
    };
    return options;
}

bool takesValue(Command command)
{
    return command == Command::NotarizationInfo || command == Command::NotarizationHistory;
}

// The option's value, or an error when the line ends after the option.
bool takeValue(const QStringList &arguments, qsizetype &index, QString *value, QString *error)
{
    // With two arguments and the index at 1, 2 >= 2 reports the missing value. Otherwise the next
    // word is taken as it stands, even if it begins with a dash.
    if (index + 1 >= arguments.size()) {
        *error = QStringLiteral("Missing value for option %1.").arg(arguments.at(index));
        return false;
    }
    *value = arguments.at(++index);
    return true;
}

bool setCommand(AltoolArguments &parsed, Command command, const QString &value, QString *error)
{
    if (command == Command::Help && parsed.command != Command::None)
        return true; // a real command wins over -h
    // Help may be replaced, so "-h --notarize-app" and "--notarize-app -h" both end as
    // NotarizeApp. Two real commands are refused, even the same one twice.
    if (parsed.command != Command::None && parsed.command != Command::Help) {
        *error = QStringLiteral("Only one command may be given.");
        return false;
    }
    parsed.command = command;
    if (command == Command::NotarizationInfo)
        parsed.requestUUID = value;
    if (command == Command::NotarizationHistory) {
        bool isNumber = false;
        // toInt gives 0 for text that is no number, so the flag is needed to tell "abc" from a
        // genuine page 0, which is accepted.
        parsed.page = value.toInt(&isNumber);
        if (!isNumber || parsed.page < 0) {
            *error = QStringLiteral("Invalid page number '%1'.").arg(value);
            return false;
        }
    }
    return true;
}

// Points into the caller's object, so the value is stored straight in its field and a repeated
// option overwrites the earlier one. A null result means the option is not one of these.
QString *valueField(AltoolArguments &parsed, const QString &option)
{
    if (option == QLatin1String("-f") || option == QLatin1String("--file"))
        return &parsed.file;
    if (option == QLatin1String("--primary-bundle-id"))
        return &parsed.primaryBundleId;
    if (option == QLatin1String("-u") || option == QLatin1String("--username"))
        return &parsed.username;
    if (option == QLatin1String("-p") || option == QLatin1String("--password"))
        return &parsed.password;
    if (option == QLatin1String("--asc-provider") || option == QLatin1String("-itc_provider"))
        return &parsed.provider;
    return nullptr;
}

bool checkRequired(const AltoolArguments &parsed, QString *error)
{
    const bool needsCredentials = parsed.command != Command::Help && parsed.command != Command::None;
    if (parsed.command == Command::None)
        *error = QStringLiteral("No command given.");
    else if (needsCredentials && parsed.username.isEmpty())
        *error = QStringLiteral("A username (-u) is required.");
    else if (needsCredentials && parsed.password.isEmpty())
        *error = QStringLiteral("A password (-p) is required.");
    else if (parsed.command == Command::NotarizeApp && parsed.file.isEmpty())
        *error = QStringLiteral("A file (-f) is required.");
    else if (parsed.command == Command::NotarizeApp && parsed.primaryBundleId.isEmpty())
        *error = QStringLiteral("A primary bundle identifier (--primary-bundle-id) is required.");
    // Only the first missing item is reported. An empty message means success, so the string must
    // be empty on entry, which parse ensures by clearing it.
    return error->isEmpty();
}

} // namespace

std::optional<AltoolArguments> AltoolArguments::parse(
    const QStringList &arguments, int majorVersion, QString *error)
{
    AltoolArguments parsed;
    error->clear();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &option = arguments.at(i);
        QString value;
        const auto command = commandOptions().constFind(option);
        // Before version 4, --list-providers fails this test, matches none of the later branches
        // and ends as an unknown option.
        if (command != commandOptions().cend() && (*command != Command::ListProviders || majorVersion >= 4)) {
            if (takesValue(*command) && !takeValue(arguments, i, &value, error))
                return std::nullopt;
            if (!setCommand(parsed, *command, value, error))
                return std::nullopt;
        } else if (option == QLatin1String("--output-format")) {
            if (!takeValue(arguments, i, &value, error))
                return std::nullopt;
            if (value != QLatin1String("xml") && value != QLatin1String("normal")) {
                *error = QStringLiteral("Unknown output format '%1'.").arg(value);
                return std::nullopt;
            }
            parsed.xmlOutput = value == QLatin1String("xml");
        } else if (QString *field = valueField(parsed, option)) {
            if (!takeValue(arguments, i, field, error))
                return std::nullopt;
        } else {
            *error = QStringLiteral("Unknown option '%1'.").arg(option);
            return std::nullopt;
        }
    }
    if (!checkRequired(parsed, error))
        return std::nullopt;
    return parsed;
}
