#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <optional>

class QCoreApplication;

// The options of the kestrane command. New options are added here, once, for both the help text
// and the parsing.
class CommandLine final {
public:
    CommandLine();

    // --help and --version are answered before any window system is needed, so they work
    // without a display; answers the exit status when one of them was given.
    std::optional<int> answerWithoutDisplay(const QStringList &arguments);

    // Parses the application's arguments; a wrong option ends the program with its message.
    void process(const QCoreApplication &application);

    // The items named, as absolute paths; the missing ones are named on standard error and
    // left out.
    QStringList existingItems() const;
    bool namedItems() const { return !m_parser.positionalArguments().isEmpty(); }
    std::optional<QString> screenshotFile() const;
    // Without windows and without a display; scripts drive everything.
    bool isHeadless() const { return m_parser.isSet(m_headless); }
    // Read from the raw arguments before the application object picks its window system.
    static bool wantsHeadless(int argc, char *argv[]);

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_screenshot;
    QCommandLineOption m_headless;
};
