// The simulated `productsign`: `productsign --sign "Developer ID Installer: NAME" IN OUT`.
#include "CodeSigner.h"
#include "IdentityLookup.h"
#include "Signature.h"
#include "ToolConsole.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Used when a well-formed command can't be carried out; StatusUsage is for a command line that
// can't be parsed.
constexpr int StatusFailure = 1;
constexpr int StatusUsage = 2;
const QString Tool = QStringLiteral("productsign");

struct Command {
    QString identity;
    QString input;
    QString output;
};

// Needs an identity and exactly two paths, the input first. "--sign NAME in.pkg out.pkg" fills all
// three fields.
std::optional<Command> parse(const QStringList &arguments)
{
    Command command;
    QStringList paths;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // The bounds test keeps ++i inside the list. An option in last place without its value
        // fails the test, reaches the leading-dash branch and is refused there.
        if ((argument == QLatin1String("--sign") || argument == QLatin1String("-s"))
            && i + 1 < arguments.size())
            command.identity = arguments[++i];
        else if ((argument == QLatin1String("--keychain") || argument == QLatin1String("--cert"))
            && i + 1 < arguments.size())
            ++i;
        else if (argument == QLatin1String("--timestamp") || argument == QLatin1String("--timestamp=none"))
            continue;
        else if (argument.startsWith(QLatin1Char('-')))
            return std::nullopt;
        else
            paths.append(argument);
    }
    if (command.identity.isEmpty() || paths.size() != 2)
        return std::nullopt;
    command.input = paths[0];
    command.output = paths[1];
    return command;
}

// Only for the message about the identity's keychain; nothing is opened here.
QString keychainPath()
{
    return QDir::homePath() + QStringLiteral("/Library/Keychains/login.keychain-db");
}

} // namespace

int main(int argc, char **argv)
{
    // Parsing comes before ToolConsole::begin because begin needs the input path.
    const auto command = parse(ToolConsole::arguments(argc, argv));
    if (!command) {
        ToolConsole::printError(
            QStringLiteral("Usage: productsign [options] --sign <identity> <input-product-path> "
                           "<output-product-path>"));
        return StatusUsage;
    }
    if (const auto failure = ToolConsole::begin(Tool, command->input))
        return *failure;
    // The lookup is limited to identities for signing packages, so a name that only matches a
    // certificate of another purpose is reported as not found.
    const auto identity = IdentityLookup::find(command->identity, IdentityLookup::Purpose::PackageSigning);
    if (!identity) {
        ToolConsole::printError(QStringLiteral(
            "productsign: error: Could not find appropriate signing identity for \u201c%1\u201d.")
                                    .arg(command->identity));
        return StatusFailure;
    }
    // Both paths are made absolute first, so in /tmp "a.pkg" and "/tmp/a.pkg" count as the same
    // file. The test comes before signing, so the input isn't overwritten by its own output.
    if (QFileInfo(command->input).absoluteFilePath() == QFileInfo(command->output).absoluteFilePath()) {
        ToolConsole::printError(
            QStringLiteral("productsign: error: The input and output paths must differ."));
        return StatusFailure;
    }
    SigningOptions options;
    options.identity = identity.value();
    options.timestamp = true;
    // Two digests are requested, SHA-1 as well as SHA-256.
    options.digestAlgorithms = {QStringLiteral("sha1"), QStringLiteral("sha256")};
    // These two lines are printed before the signing starts, so they also appear when signPackage
    // then fails.
    ToolConsole::printOutput(QStringLiteral("productsign: using timestamp authority for signature"));
    ToolConsole::printOutput(
        QStringLiteral("productsign: signing product with identity \"%1\" from keychain %2")
            .arg(identity->name, keychainPath()));
    const auto outcome = CodeSigner(options).signPackage(command->input, command->output);
    // A failure's text is printed as it stands, without the tool name that the other messages here
    // begin with.
    if (!outcome) {
        ToolConsole::printError(outcome.error());
        return StatusFailure;
    }
    // The certificate lines are fixed text and appear only after signing has succeeded; the last
    // line adds the description that signPackage answered.
    ToolConsole::printOutput(
        QStringLiteral("productsign: adding certificate \"Developer ID Certification Authority\""));
    ToolConsole::printOutput(QStringLiteral("productsign: adding certificate \"Apple Root CA\""));
    ToolConsole::printOutput(QStringLiteral("productsign: ") + outcome->description);
    return 0;
}
