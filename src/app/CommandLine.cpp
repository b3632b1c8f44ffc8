/*
 * Defines the command line and answers questions about it at two stages of startup.
 * wantsHeadless() and answerWithoutDisplay() work on plain arguments, so they can run before an
 * application object exists. process() then parses again, strictly, with the application's own
 * arguments, and existingItems() and screenshotFile() read the result of the latest parse.
 */
#include "CommandLine.h"

#include "app/SingleInstance.h"
#include "gui/ApplicationInfo.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

// clang-format off
const char *const description =
    "Signs, notarizes and staples Mac products: applications, plug-ins, installer packages and disk images.\n"
    "\n"
    "Kestrane runs Apple's command-line tools (xcrun, altool, stapler, codesign and the others) and needs Xcode or Transporter.\n"
    "It finds them, and the Applications folders, under the system root that the environment variable KESTRANE_SYSTEM_ROOT names (\"/\" when it is not set).\n"
    "Apple's tools do not exist on Linux: point KESTRANE_SYSTEM_ROOT at a root with the simulator from Kestrane's sources installed (their sim-root build target), or start Kestrane with `make run` from the sources, which does that for you.\n"
    "\n"
    "A later launch hands its items to the Kestrane already running; without items it opens a new window there.";
// clang-format on

void print(FILE *stream, const QString &text)
{
    // Writes the text as it is, in UTF-8: percent signs have no meaning to fputs(), and callers
    // add their own line ends.
    std::fputs(qUtf8Printable(text), stream);
}

} // namespace

// Help and version are ordinary options here, not the parser's built-in ones, so process() does
// not act on them; answerWithoutDisplay() has to.
CommandLine::CommandLine()
    : m_help(
        QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and quit."))
    , m_version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
          QStringLiteral("Show the version and quit."))
    , m_screenshot(QStringLiteral("screenshot"),
          QStringLiteral("Save a picture of the first window to FILE, then quit."), QStringLiteral("FILE"))
    , m_headless(QStringLiteral("headless"),
          QStringLiteral("Run without windows and without a display; scripts drive everything "
                         "(kestranectl). Quits on Quit() or SIGTERM."))
{
    m_parser.setApplicationDescription(QString::fromUtf8(description));
    m_parser.addOption(m_help);
    m_parser.addOption(m_version);
    m_parser.addOption(m_screenshot);
    m_parser.addOption(m_headless);
    // This only describes the items in the help text; the parser does not check how many are
    // given.
    m_parser.addPositionalArgument(QStringLiteral("items"),
        QStringLiteral("Applications, plug-ins, packages or disk images to open."),
        QStringLiteral("[ITEM...]"));
}

// Answers an exit status when the run is already over, or nothing when startup should go on. Help
// wins when both options are given.
std::optional<int> CommandLine::answerWithoutDisplay(const QStringList &arguments)
{
    // Window-system options (-platform, -display) are unknown here: only look for ours.
    m_parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // The result of parse() is ignored on purpose: it is false for unknown options, yet the known
    // ones are still recorded.
    m_parser.parse(arguments);
    if (m_parser.isSet(m_help)) {
        QString help = m_parser.helpText();
        // Without an application object Qt puts this placeholder where the program's name belongs.
        help.replace(QStringLiteral("<executable_name>"), QStringLiteral("kestrane"));
        print(stdout, help);
        return 0;
    }
    if (m_parser.isSet(m_version)) {
        print(stdout, QStringLiteral("Kestrane %1\n").arg(ApplicationInfo::shortVersion()));
        return 0;
    }
    return std::nullopt;
}

void CommandLine::process(const QCoreApplication &application)
{
    // Unlike parse(), this prints an error and ends the process on an unknown option or a missing
    // value.
    m_parser.process(application);
}

QStringList CommandLine::existingItems() const
{
    QStringList found;
    // A missing item costs one line on standard error and drops only itself; the others still
    // open.
    for (const QString &path : SingleInstance::absolutePaths(m_parser.positionalArguments())) {
        if (QFileInfo::exists(path))
            found.append(path);
        else
            print(stderr, QStringLiteral("kestrane: %1: no such file or folder\n").arg(path));
    }
    return found;
}

bool CommandLine::wantsHeadless(int argc, char *argv[])
{
    for (int index = 1; index < argc; ++index) {
        // Matches the exact word only, so "--headless=1" does not count. The search starts at 1 to
        // pass over the program's name.
        if (qstrcmp(argv[index], "--headless") == 0)
            return true;
    }
    return false;
}

std::optional<QString> CommandLine::screenshotFile() const
{
    // Keeps an absent option apart from an empty file name. If the option is repeated, value()
    // gives the last one.
    if (!m_parser.isSet(m_screenshot))
        return std::nullopt;
    return m_parser.value(m_screenshot);
}
