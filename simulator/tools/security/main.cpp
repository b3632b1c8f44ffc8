// The simulated `security`: lists the simulated keychain's signing identities.
#include "IdentityListing.h"
#include "Scenario.h"
#include "ToolConsole.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

const int statusUsage = 2;
const int statusUnknownCommand = 1;

const char *const toolUsage =
    "Usage: security [-h] [-i] [-l] [-p prompt] [-q] [-v] [command] [opt ...]\n"
    "    -i    Run in interactive mode.\n"
    "    -l    Run /usr/bin/leaks -nocontext before exiting.\n"
    "    -p    Set the prompt to \"prompt\" (implies -i).\n"
    "    -q    Be less verbose.\n"
    "    -v    Be more verbose about what's going on.\n"
    "security commands are:\n"
    "    help                                 Show all commands, or show usage for a command.\n"
    "    find-identity                        Find an identity (certificate + private key).\n";

const char *const findIdentityUsage =
    "Usage: find-identity [-h] [-p policy] [-s string] [-v] [keychain...]\n"
    "    -p  Specify policy to evaluate (multiple -p options are allowed)\n"
    "        Supported policies: basic, ssl-client, ssl-server, smime, eap,\n"
    "        ipsec, ichat, codesigning, sys-default, sys-kerberos-kdc, macappstore, appleID\n"
    "    -s  Specify optional policy-specific string (e.g. DNS hostname for SSL,\n"
    "        or RFC822 email address for S/MIME)\n"
    "    -v  Show valid identities only (default is to show all identities)\n"
    "If no keychains are specified to search, the default search list is used.\n"
    "        Find an identity (certificate + private key).\n";

// Writes UTF-8 bytes with an explicit length, so the output does not depend on the locale.
void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// Turns the -p word into the heading of the full listing. With no -p the policy is empty and reads
// as basic; a word other than codesigning and basic is shown as typed, so ssl-client stays
// ssl-client.
QString policyHeading(const QString &policy)
{
    if (policy == QLatin1String("codesigning"))
        return QStringLiteral("Code Signing");
    if (policy.isEmpty() || policy == QLatin1String("basic"))
        return QStringLiteral("X509 Basic");
    return policy;
}

// Options and keychain names may come in any order. The policy affects only the heading of the
// full listing; which identities are listed depends on -v alone.
int findIdentity(const QStringList &arguments, const Scenario &scenario)
{
    bool validOnly = false;
    QString policy;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-v")) {
            validOnly = true;
        } else if ((argument == QLatin1String("-p") || argument == QLatin1String("-s"))
            && i + 1 < arguments.size()) {
            // The word after -p or -s is taken as its value even when it starts with a dash, and
            // the extra step keeps the loop from reading it as an option. A -p or -s that ends the
            // line has no value and falls through to the usage text.
            if (argument == QLatin1String("-p"))
                policy = arguments.at(i + 1);
            ++i;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            print(stderr, QString::fromLatin1(findIdentityUsage));
            return statusUsage;
        }
        // Keychain names are accepted: the simulated keychain is the only one.
    }
    print(stdout,
        validOnly ? IdentityListing::validOnly(scenario.identities)
                  : IdentityListing::full(scenario.identities, policyHeading(policy)));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    // A status from begin() ends the run here, before the scenario is read or a command is carried
    // out.
    if (const std::optional<int> status = ToolConsole::begin(QStringLiteral("security"), {}))
        return *status;
    const Scenario scenario = Scenario::current();
    // The empty test has to come first, because first() needs a list with at least one word.
    if (arguments.isEmpty() || arguments.first() == QLatin1String("-h")
        || arguments.first() == QLatin1String("help")) {
        print(stderr, QString::fromLatin1(toolUsage));
        // The same text serves both cases, but only a run without arguments counts as a usage
        // error: 2 against 0 for -h or help.
        return arguments.isEmpty() ? statusUsage : 0;
    }
    // Taking the command out leaves findIdentity() only the words that follow it.
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("find-identity"))
        return findIdentity(arguments, scenario);
    print(stderr,
        QStringLiteral("security: unknown command \"%1\"\n").arg(command) + QString::fromLatin1(toolUsage));
    return statusUnknownCommand;
}
