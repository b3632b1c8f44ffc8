/*
 * Turns each request into a dialog, or into an answer given in the user's place, and reports the
 * result through a callback. The show functions fill in a PanelRequest and pass it to present,
 * which asks the answerer first and otherwise opens a file dialog or a message panel. Both openers
 * connect the callback before showing the dialog and return without waiting for it. They also
 * enter the dialog in one shared list, from which openDialogs reads.
 */
#include "Panels.h"

#include "FilteredFileDialog.h"
#include "MessagePanel.h"
#include "SheetHost.h"

#include <QTimer>

namespace {

// Returned by reference, so that setAnswerer can assign to the one instance that present consults.
Panels::Answerer &answerer()
{
    static Panels::Answerer theAnswerer;
    return theAnswerer;
}

QList<QPointer<QWidget>> &openList()
{
    static QList<QPointer<QWidget>> dialogs;
    return dialogs;
}

void track(QWidget *dialog)
{
    openList().append(dialog);
    // Qt clears QPointers before it emits destroyed, so the dying dialog's entry is already null
    // here and goes with the other null ones.
    QObject::connect(dialog, &QObject::destroyed, dialog, [] { openList().removeAll(nullptr); });
}

// A sheet names the job window it belongs to where it shows as a window of its own.
const QString sheetWindowTitle = QStringLiteral("%1 \u2014 %2");

MessagePanel *makeMessagePanel(const PanelRequest &request)
{
    const MessagePanel::Icon icon =
        request.icon.value_or(MessagePanel::iconFor(request.title, request.buttons));
    // Made without a parent, as SheetHost::present requires; the fallback in openMessagePanel sets
    // one later.
    auto *panel = new MessagePanel(request.title, request.text, request.buttons, icon);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The window may be gone by now, which leaves the pointer null. With title "Done" and a window
    // titled "App", the panel's title becomes "Done — App".
    if (request.window && !request.window->windowTitle().isEmpty())
        panel->setWindowTitle(sheetWindowTitle.arg(request.title, request.window->windowTitle()));
    return panel;
}

QWidget *openMessagePanel(const PanelRequest &request, Panels::Callback done)
{
    MessagePanel *panel = makeMessagePanel(request);
    // Connected before the host gets the panel, so the callback runs ahead of SheetHost::finished,
    // which opens the next waiting sheet. The button stays -1 when the panel finished without a
    // choice.
    QObject::connect(panel, &QDialog::finished, panel, [panel, done = std::move(done)] {
        PanelAnswer answer;
        answer.button = panel->chosenButton();
        done(answer);
    });
    track(panel);
    // Only sheets look for a host. A sheet whose window has none becomes a window-modal dialog; an
    // alert, or a sheet without a window, blocks the whole application.
    SheetHost *host = request.kind == PanelRequest::Kind::Sheet ? SheetHost::of(request.window) : nullptr;
    if (host) {
        host->present(panel);
        return panel;
    }
    if (request.kind == PanelRequest::Kind::Sheet && request.window) {
        // The flags are passed along because setParent with the parent alone clears the window
        // flags and would embed the panel as a child widget.
        panel->setParent(request.window->window(), panel->windowFlags());
        panel->setWindowModality(Qt::WindowModal);
    } else {
        panel->setWindowModality(Qt::ApplicationModal);
    }
    panel->show();
    return panel;
}

QWidget *openFileDialog(const PanelRequest &request, Panels::Callback done)
{
    QWidget *parent = request.window ? request.window->window() : nullptr;
    auto *dialog = new FilteredFileDialog(parent, request.shouldEnableURL);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setWindowTitle(request.title);
    dialog->setLabelText(QFileDialog::Accept, request.buttons.value(0, QStringLiteral("Open")));
    if (!request.directory.isEmpty())
        dialog->setDirectory(request.directory);
    dialog->setPackagesAsFiles(!request.treatsFilePackagesAsDirectories);
    dialog->setFoldersChoosable(request.canChooseDirectories);
    // Directory mode is for requests that take folders alone. When files are allowed too, a file
    // mode is used and setFoldersChoosable above carries the wish for folders: files, folders and
    // multiple selection together give ExistingFiles.
    if (request.canChooseDirectories && !request.canChooseFiles)
        dialog->setFileMode(QFileDialog::Directory);
    else
        dialog->setFileMode(
            request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        PanelAnswer answer;
        // Follows the order of a message panel's buttons: 0 for accepted, 1 for cancelled. The
        // list of items stays empty on cancel.
        answer.button = result == QDialog::Accepted ? 0 : 1;
        if (result == QDialog::Accepted)
            answer.urls = dialog->chosenUrls();
        done(answer);
    });
    track(dialog);
    dialog->open();
    return dialog;
}

} // namespace

QPointer<QWidget> Panels::showSheet(
    QWidget *window, const QString &title, const QString &text, const QStringList &buttons, Callback done)
{
    PanelRequest request;
    request.kind = PanelRequest::Kind::Sheet;
    request.window = window;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    return present(request, std::move(done));
}

QPointer<QWidget> Panels::showAlert(const QString &title, const QString &text, const QStringList &buttons,
    Callback done, std::optional<MessagePanel::Icon> icon)
{
    PanelRequest request;
    request.icon = icon;
    request.kind = PanelRequest::Kind::Alert;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    return present(request, std::move(done));
}

QPointer<QWidget> Panels::showOpenPanel(const PanelRequest &request, Callback done)
{
    // Works on a copy, so the kind is right whatever the caller left in it; the default would be
    // Sheet.
    PanelRequest openRequest = request;
    openRequest.kind = PanelRequest::Kind::OpenPanel;
    return present(openRequest, std::move(done));
}

void Panels::setAnswerer(Answerer theAnswerer)
{
    answerer() = std::move(theAnswerer);
}

QList<QWidget *> Panels::openDialogs()
{
    QList<QWidget *> dialogs;
    for (const QPointer<QWidget> &dialog : std::as_const(openList())) {
        // A sheet still waiting its turn in a SheetHost is tracked but not visible, so it is left
        // out.
        if (dialog && dialog->isVisible())
            dialogs.append(dialog);
    }
    return dialogs;
}

QPointer<QWidget> Panels::present(const PanelRequest &request, Callback done)
{
    // With no answerer set, or when it returns std::nullopt, control falls through to the real
    // dialogs. Otherwise the callback is queued and the caller gets a null pointer, since no
    // dialog exists.
    if (answerer()) {
        if (std::optional<PanelAnswer> answer = answerer()(request)) {
            // A real dialog answers from a later turn of the event loop; so does the stand-in.
            QTimer::singleShot(0, [done = std::move(done), answer = *answer] { done(answer); });
            return nullptr;
        }
    }
    if (request.kind == PanelRequest::Kind::OpenPanel)
        return openFileDialog(request, std::move(done));
    return openMessagePanel(request, std::move(done));
}
