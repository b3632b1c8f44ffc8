/*
 * Splits the menu actions into those tied to a job and the rest; an action not listed here falls
 * to the default and counts as not tied to one.
 */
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
