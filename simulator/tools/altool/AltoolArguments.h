#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// altool's command line, as far as the simulator serves it.
struct AltoolArguments {
    enum class Command { None, Help, NotarizeApp, NotarizationInfo, NotarizationHistory, ListProviders };

    Command command = Command::None;
    QString file;
    QString primaryBundleId;
    QString username;
    QString password; // as given: "@keychain:NAME", "@env:NAME" or the password itself
    QString provider;
    QString requestUUID;
    int page = 0;
    bool xmlOutput = false;

    // The arguments after the program name, as an altool of that major version reads them
    // (--list-providers came with version 4); on a usage error the message to report.
    static std::optional<AltoolArguments> parse(
        const QStringList &arguments, int majorVersion, QString *error);
};
