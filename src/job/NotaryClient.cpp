/*
 * Turns each notary request into an altool run: AltoolCommands builds the command from the
 * arguments and the operation executes it. The TavoTaskResponse goes back unread, so judging
 * success and parsing the output is left to the caller.
 */
#include "job/NotaryClient.h"

#include "job/Operation.h"

TavoTaskResponse AltoolNotaryClient::checkCredentials(
    Operation &operation, const NotaryCredentials &credentials)
{
    return operation.runAltool(AltoolCommands::credentialsCheck(credentials));
}

TavoTaskResponse AltoolNotaryClient::upload(Operation &operation, const QString &file,
    const QString &primaryBundleID, const NotaryCredentials &credentials)
{
    // The one request that goes through runUploadAltool; the queries use runAltool, so a change to
    // how queries run does not reach uploads.
    return operation.runUploadAltool(AltoolCommands::upload(file, primaryBundleID, credentials));
}

TavoTaskResponse AltoolNotaryClient::requestInfo(
    Operation &operation, const QString &requestUUID, const NotaryCredentials &credentials)
{
    return operation.runAltool(AltoolCommands::status(requestUUID, credentials));
}

TavoTaskResponse AltoolNotaryClient::history(Operation &operation, qint64 page,
    const NotaryCredentials &credentials, AltoolCommands::HistoryFormat format)
{
    return operation.runAltool(AltoolCommands::history(page, credentials, format));
}

TavoTaskResponse AltoolNotaryClient::providers(Operation &operation, const NotaryCredentials &credentials)
{
    return operation.runAltool(AltoolCommands::providers(credentials));
}
