#pragma once

#include "gui/MessagePanel.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

// What a sheet, alert or open panel asks the user.
struct PanelRequest {
    enum class Kind { Sheet, Alert, OpenPanel };

    Kind kind = Kind::Sheet;
    QPointer<QWidget> window; // the window a sheet or open panel belongs to; none for an alert
    QString title;
    QString text;
    QStringList buttons; // the first is the default button
    // Sheets and alerts: none chooses by the title and the buttons (MessagePanel::iconFor).
    std::optional<MessagePanel::Icon> icon;

    // Open panels only.
    QString directory;
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    // Folders with a bundle's extension (an ".app") are chosen as files unless this is set.
    bool treatsFilePackagesAsDirectories = false;
    std::function<bool(const QUrl &)> shouldEnableURL; // none: every item is enabled
};

// The user's answer: the index of the chosen button (sheets, alerts), or the chosen items of an
// open panel (empty when it was cancelled).
struct PanelAnswer {
    int button = -1;
    QList<QUrl> urls;
};

// Every sheet, application-modal alert and open panel of the application goes through here, so
// that tests can answer them. A sheet shows inside its job's page (SheetHost) and blocks only
// that page; open panels are window-modal. None of them runs an event loop of its own: the
// answer arrives later through the callback.
class Panels final {
public:
    using Callback = std::function<void(const PanelAnswer &)>;
    // Answers a request in place of the user; std::nullopt lets the real dialog show.
    using Answerer = std::function<std::optional<PanelAnswer>(const PanelRequest &)>;

    // Each answers the dialog it opened, or none when the answerer answered in its place.
    static QPointer<QWidget> showSheet(QWidget *window, const QString &title, const QString &text,
        const QStringList &buttons, Callback done);
    static QPointer<QWidget> showAlert(const QString &title, const QString &text, const QStringList &buttons,
        Callback done, std::optional<MessagePanel::Icon> icon = std::nullopt);
    static QPointer<QWidget> showOpenPanel(const PanelRequest &request, Callback done);

    // Test hook; an empty function restores the real dialogs.
    static void setAnswerer(Answerer answerer);

    // The dialogs of this layer that are open now.
    static QList<QWidget *> openDialogs();

private:
    static QPointer<QWidget> present(const PanelRequest &request, Callback done);
};
