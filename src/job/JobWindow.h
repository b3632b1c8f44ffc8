#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// What a job asks of its window: the things only a window can do. The GUI's job window implements
// it; tests implement a double that answers at once or when told. Every call is made on the main
// thread. Answers arrive later, through the callback, on the main thread; a window that closes
// with a sheet or panel up answers it as cancelled (the last button / no URLs) before it goes.
class JobWindow {
public:
    virtual ~JobWindow() = default;

    // A window-modal alert sheet with the message title, the informative text and buttons, first
    // is the default (none given: a single default "OK"). onEnd gets the index of the chosen button.
    virtual void showAlertSheet(const QString &title, const QString &text, const QStringList &buttons,
        std::function<void(int chosenButton)> onEnd) = 0;

    struct OpenPanelOptions {
        QString message;
        QString prompt; // the default button's title; empty: the platform's
        QUrl directory; // where the panel starts; empty: the platform's choice
        bool canChooseFiles = true;
        bool canChooseDirectories = false;
        bool allowsMultipleSelection = false;
        bool treatsFilePackagesAsDirectories = false;
        QStringList allowedFileTypes; // extensions without the dot; empty: any
        std::function<bool(const QUrl &)> shouldEnableURL; // extra filter; empty: all enabled
    };
    // A window-modal open panel; onEnd gets the chosen file URLs, empty when cancelled.
    virtual void showOpenPanel(
        const OpenPanelOptions &options, std::function<void(const QList<QUrl> &chosen)> onEnd) = 0;

    // The provider sheet (ProviderNameSheet), opened on its waiting page with its spinner going.
    // onEnd gets 1 for OK with the chooser's selected entry (-1 when it has none), 0 for Cancel;
    // the sheet is closed by then.
    virtual void beginProviderSheet(std::function<void(int returnCode, int selectedEntry)> onEnd) = 0;
    // The chooser page with these entries, the first selected / the message page.
    virtual void showProviderChooser(const QStringList &entries) = 0;
    virtual void showProviderMessage(const QString &title, const QString &text) = 0;

    virtual void beep() = 0;
    // Ends text editing so typed values are committed, and gives up the keyboard focus. False when
    // the edit could not be ended (a field refused its value).
    virtual bool endEditing() = 0;
    // Gives the keyboard focus to the element with that role name ("providerNameField").
    virtual void focusField(const QString &roleName) = 0;
    // Shows the file selected in the file browser.
    virtual void revealFile(const QString &path) = 0;
    // Prints the log view / shows the page-setup panel.
    virtual void printLog() = 0;
    virtual void runPageLayout() = 0;
    // Asks the window to close, through its close confirmation as a click on its close button would.
    virtual void closeWindow() = 0;

    virtual QString title() const = 0;
    virtual void setTitle(const QString &title) = 0;
};
