#include "MenuAction.h"

bool isJobAction(MenuAction action)
{
    switch (action) {
    case MenuAction::InfoForUUIDOnClipboard:
    case MenuAction::InfoForUUIDOfLastUpload:
    case MenuAction::InfoForUUIDInFile:
    case MenuAction::FetchHistory:
    case MenuAction::Submit:
    case MenuAction::StapleOnly:
    case MenuAction::SignOnly:
    case MenuAction::DoAgain:
    case MenuAction::SetDocumentDefaults:
    case MenuAction::ListProviderShortnames:
        return true;
    default:
        return false;
    }
}

QString commandName(MenuAction action)
{
    switch (action) {
    case MenuAction::Submit:
        return QStringLiteral("Submitting for notarization");
    case MenuAction::StapleOnly:
        return QStringLiteral("Stapling only");
    case MenuAction::SignOnly:
        return QStringLiteral("Signing only");
    case MenuAction::InfoForUUIDInFile:
    case MenuAction::InfoForUUIDOnClipboard:
    case MenuAction::InfoForUUIDOfLastUpload:
        return QStringLiteral("Looking up a request");
    case MenuAction::FetchHistory:
        return QStringLiteral("Fetching the notarization history");
    case MenuAction::ListProviderShortnames:
        return QStringLiteral("Listing provider short names");
    default:
        return QStringLiteral("This command");
    }
}
