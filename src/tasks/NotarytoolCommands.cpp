/*
 * Builds notarytool argument lists from shared fragments: the tool name and subcommand come first,
 * then positional arguments, then the sign-in options. Submit, info and history end by asking for
 * JSON output, while log and storeCredentials do not. A password appears in no list; passwordInput
 * turns it into bytes for standard input.
 */
#include "tasks/NotarytoolCommands.h"

namespace NotarytoolCommands {

namespace {

QStringList keyArguments(const NotarytoolKeyFile &key)
{
    return {QStringLiteral("--key"), key.path, QStringLiteral("--key-id"), key.keyID,
        QStringLiteral("--issuer"), key.issuerID};
}

QStringList signInArguments(const NotarytoolSignIn &signIn)
{
    // get_if gives null when the variant holds the key file, which the std::get below then relies
    // on. A third alternative added to the variant would still compile but throw there.
    if (const auto *profile = std::get_if<NotarytoolProfile>(&signIn))
        return {QStringLiteral("--keychain-profile"), profile->name};
    return keyArguments(std::get<NotarytoolKeyFile>(signIn));
}

QStringList jsonOutput()
{
    return {QStringLiteral("--output-format"), QStringLiteral("json")};
}

QStringList command(const QString &subcommand)
{
    return {toolName, subcommand};
}

} // namespace

QStringList submit(const QString &file, const NotarytoolSignIn &signIn)
{
    // With "--no-wait" the command returns without the verdict, which has to be asked for later
    // with info and the submission ID.
    return command(QStringLiteral("submit")) + QStringList{file, QStringLiteral("--no-wait")}
    + signInArguments(signIn) + jsonOutput();
}

QStringList info(const QString &submissionID, const NotarytoolSignIn &signIn)
{
    return command(QStringLiteral("info")) + QStringList{submissionID} + signInArguments(signIn)
        + jsonOutput();
}

QStringList log(
    const QString &submissionID, const NotarytoolSignIn &signIn, const std::optional<QString> &file)
{
    QStringList args = command(QStringLiteral("log")) + QStringList{submissionID};
    // The file is positional and follows the ID directly, ahead of the sign-in options.
    if (file)
        args.append(*file);
    return args + signInArguments(signIn);
}

QStringList history(const NotarytoolSignIn &signIn)
{
    return command(QStringLiteral("history")) + signInArguments(signIn) + jsonOutput();
}

QStringList storeCredentials(const QString &profile, const QString &appleID, const QString &teamID)
{
    return command(QStringLiteral("store-credentials"))
        + QStringList{profile, QStringLiteral("--apple-id"), appleID, QStringLiteral("--team-id"), teamID};
}

QStringList storeCredentials(const QString &profile, const NotarytoolKeyFile &key)
{
    return command(QStringLiteral("store-credentials")) + QStringList{profile} + keyArguments(key);
}

QByteArray passwordInput(const QString &password)
{
    // The newline ends the line that notarytool reads. It counts towards
    // ChildProcess::largestInput, as do UTF-8 bytes rather than characters: "é" becomes three
    // bytes here.
    return password.toUtf8() + '\n';
}

} // namespace NotarytoolCommands
