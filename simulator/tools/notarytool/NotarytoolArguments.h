#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// notarytool's command line, as far as the simulator serves it.
struct NotarytoolArguments {
    enum class Command { Help, Submit, Info, Log, History, StoreCredentials };

    Command command = Command::Help;
    QString subject; // submit: the file; info, log: the id; store-credentials: the profile
    QString logFile; // log: where to write it, empty for standard output
    QString appleID;
    std::optional<QString> password; // as given on the command line (exposed to every process)
    QString teamID;
    QString keyPath;
    QString keyID;
    QString issuer;
    QString keychainProfile;
    bool jsonOutput = false;
    bool wait = false;

    // The arguments after the program name; on a usage error the message to report.
    static std::optional<NotarytoolArguments> parse(const QStringList &arguments, QString *error);
    static QString usage();
};
