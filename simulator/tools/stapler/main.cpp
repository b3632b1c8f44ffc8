// The simulated `stapler`: `stapler staple [-v] PATH` and `stapler validate [-v] PATH`.
#include "Notarization.h"
#include "Scenario.h"
#include "Signature.h"
#include "ToolConsole.h"

#include <QFileInfo>

namespace {

constexpr int StatusNoTicket = 65; // the ticket could not be found or validated
constexpr int StatusNoInput = 66; // no such file
constexpr int StatusUnsupported = 73; // an item that cannot hold a ticket
constexpr int StatusUsage = 64;
const QString Tool = QStringLiteral("stapler");
const QString StapleFailed = QStringLiteral("The staple and validate action failed! Error %1.");
const QString ValidateFailed = QStringLiteral("The validate action failed! Error %1.");

struct Command {
    QString action; // "staple" or "validate"
    bool verbose = false;
    QString path;
};

// Answers nullopt for whatever main() should meet with the usage text: no action or a different
// one, no path, a second path or an unknown option.
std::optional<Command> parse(const QStringList &arguments)
{
    Command command;
    // value(0) gives an empty string when there are no arguments, which then fails the action
    // test.
    command.action = arguments.value(0);
    if (command.action != QLatin1String("staple") && command.action != QLatin1String("validate"))
        return std::nullopt;
    // -v and -q undo each other, so the last one given decides.
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("-v"))
            command.verbose = true;
        else if (argument == QLatin1String("-q"))
            command.verbose = false;
        else if (command.path.isEmpty() && !argument.startsWith(QLatin1Char('-')))
            command.path = argument;
        else
            return std::nullopt;
    }
    if (command.path.isEmpty())
        return std::nullopt;
    return command;
}

// The kind name in the refusal "Stapler is incapable of working with %1 files.", or empty for
// an item that can hold a ticket.
QString unsupportedKind(Signature::ItemKind kind)
{
    // Missing would land in the default branch and be called a Document, so main() has to test for
    // it first.
    switch (kind) {
    case Signature::ItemKind::Bundle:
    case Signature::ItemKind::DiskImage:
    case Signature::ItemKind::FlatPackage:
        return QString();
    case Signature::ItemKind::Folder:
        return QStringLiteral("Folder");
    case Signature::ItemKind::Framework:
    case Signature::ItemKind::FrameworkVersion:
        return QStringLiteral("Framework");
    default:
        return QStringLiteral("Document");
    }
}

// Ends a failed action: the reason goes through printError(), the closing line with the number
// through printOutput(), and the status is handed back for main() to return. For staple and 65 the
// closing line ends in "Error 65." An empty message means the reason has been printed already.
int fail(const QString &message, int status, const QString &action)
{
    if (!message.isEmpty())
        ToolConsole::printError(message);
    ToolConsole::printOutput((action == QLatin1String("staple") ? StapleFailed : ValidateFailed).arg(status));
    return status;
}

// Compares the request UUIDs, not the bytes, of the stapled ticket and the one the service holds.
// No issued ticket, or one that cannot be read, counts as not issued.
bool isIssued(const std::optional<QByteArray> &issued, const Signature::Ticket &stapled)
{
    if (!issued)
        return false;
    const auto ticket = Signature::Ticket::fromBytes(*issued);
    return ticket && ticket->requestUUID == stapled.requestUUID;
}

// Goes from the checks on the item itself to the query: a ticket is stapled, it covers the hash,
// the service issued it.
int validate(const Command &command, const QString &hash)
{
    const auto stapled = Signature::Ticket::fromBytes(Signature::readTicket(command.path));
    if (!stapled)
        return fail(QStringLiteral("%1 does not have a ticket stapled to it.").arg(command.path),
            StatusNoTicket, command.action);
    if (!stapled->covers(hash))
        return fail(QStringLiteral("The ticket stapled to %1 does not match its code.").arg(command.path),
            StatusNoTicket, command.action);
    // Only a ticket the service issued counts; one made by hand, or for another request, does not.
    bool networkFailure = false;
    // With the network down nothing can be said about who issued the ticket, so that check is left
    // out and a ticket that covers the hash is enough.
    const std::optional<QByteArray> issued = Notarization::fetchTicket(hash, &networkFailure);
    if (!networkFailure && !isIssued(issued, *stapled))
        return fail(QStringLiteral("The ticket stapled to %1 was not issued for it.").arg(command.path),
            StatusNoTicket, command.action);
    ToolConsole::printOutput(QStringLiteral("The validate action worked!"));
    return 0;
}

int staple(const Command &command, const QString &hash)
{
    // A stapler that claims success without writing anything: only a validation finds it out.
    if (Scenario::current().staplerStaplesNothing) {
        // This branch returns before a ticket is fetched, so the item stays as it was.
        if (command.verbose)
            ToolConsole::printOutput(QStringLiteral("Processing: ") + command.path);
        ToolConsole::printOutput(QStringLiteral("The staple and validate action worked!"));
        return 0;
    }
    const QString name = QFileInfo(command.path).fileName();
    bool networkFailure = false;
    // An empty result has two causes, told apart by networkFailure: the service could not be
    // reached, or it has no ticket for this hash. Both end in 65 but with different reasons.
    const auto ticket = Notarization::fetchTicket(hash, &networkFailure);
    if (!ticket) {
        const QString reason =
            networkFailure ? QStringLiteral("Network is unreachable") : QStringLiteral("Record not found");
        ToolConsole::printError(
            QStringLiteral("CloudKit query for %1 (2/%2) failed due to \"%3\".").arg(name, hash, reason));
        if (!networkFailure)
            ToolConsole::printError(
                QStringLiteral("Could not find base64 encoded ticket in response for 2/%1").arg(hash));
        // The CloudKit lines above already give the reason, so the message is empty.
        return fail(QString(), StatusNoTicket, command.action);
    }
    QString error;
    if (!Signature::writeTicket(command.path, *ticket, &error))
        return fail(QStringLiteral("Could not write ticket to %1: %2").arg(command.path, error),
            StatusUnsupported, command.action);
    if (command.verbose)
        ToolConsole::printOutput(QStringLiteral("Processing: ") + command.path);
    // Reads the ticket back from the item instead of relying on the bytes just sent, so success is
    // claimed only when what is stored covers the hash.
    const auto stapled = Signature::Ticket::fromBytes(Signature::readTicket(command.path));
    if (!stapled || !stapled->covers(hash))
        return fail(
            QStringLiteral("The staple was written but does not validate."), StatusNoTicket, command.action);
    ToolConsole::printOutput(QStringLiteral("The staple and validate action worked!"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const auto command = parse(ToolConsole::arguments(argc, argv));
    if (!command) {
        ToolConsole::printError(QStringLiteral("Usage: stapler staple [-q] [-v] <path>\n"
                                               "       stapler validate [-q] [-v] <path>"));
        return StatusUsage;
    }
    if (const auto failure = ToolConsole::begin(Tool, command->path))
        return *failure;
    ToolConsole::printOutput(QStringLiteral("Processing: ") + command->path);
    // The kind is checked before the hash is computed, so that a missing or unsupported item gets
    // its own message and status: 66 or 73 instead of 65.
    const Signature::ItemKind kind = Signature::kindOf(command->path);
    if (kind == Signature::ItemKind::Missing)
        return fail(QStringLiteral("%1: No such file or directory").arg(command->path), StatusNoInput,
            command->action);
    if (const QString unsupported = unsupportedKind(kind); !unsupported.isEmpty())
        return fail(QStringLiteral("Stapler is incapable of working with %1 files.").arg(unsupported),
            StatusUnsupported, command->action);
    const auto hash = Signature::staplingHash(command->path);
    if (!hash)
        return fail(hash.error(), StatusNoTicket, command->action);
    // Both actions get the same hash and look the ticket up by it.
    return command->action == QLatin1String("staple") ? staple(*command, hash.value())
                                                      : validate(*command, hash.value());
}
