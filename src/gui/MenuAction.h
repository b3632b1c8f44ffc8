#pragma once

#include <QString>

// The commands of the menus. Job actions follow the state of the job whose window they act on;
// the others are always enabled.
enum class MenuAction {
    // File
    NewWindow,
    NewTab,
    Submit,
    StapleOnly,
    SignOnly,
    DoAgain,
    Close,
    CloseWindow,
    CloseAll,
    PageSetup,
    Print,
    Quit,
    // Edit
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    SetDocumentDefaults,
    ResetDocumentDefaults,
    // Notary
    InfoForUUIDInFile,
    InfoForUUIDOnClipboard,
    InfoForUUIDOfLastUpload,
    FetchHistory,
    ListProviderShortnames,
    // Window
    Minimize,
    ShowPreviousTab,
    ShowNextTab,
    MoveTabToNewWindow,
    MergeAllWindows,
    // Help
    ShowUserGuide,
    SendUsEmail,
    VisitOurWebsite,
    ShowUsersForum,
    About,
};

// True for the actions that are disabled while their job is busy or waits for a prepared
// submission to be confirmed.
bool isJobAction(MenuAction action);
