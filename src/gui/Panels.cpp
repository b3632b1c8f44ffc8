#include "Panels.h"

#include "FilteredFileDialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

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
    QObject::connect(dialog, &QObject::destroyed, dialog, [] { openList().removeAll(nullptr); });
}

const QString cancelTitle = QStringLiteral("Cancel");
const char *const buttonIndexProperty = "kestranePanelButtonIndex";

QMessageBox *makeMessageBox(const PanelRequest &request)
{
    QWidget *parent = request.window ? request.window->window() : nullptr;
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(
        request.kind == PanelRequest::Kind::Sheet ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(request.title);
    box->setText(QStringLiteral("<b>%1</b>").arg(request.title.toHtmlEscaped()));
    box->setInformativeText(request.text);
    box->setTextFormat(Qt::RichText);
    // Informative texts are the program's own plain texts (paths, tool messages): never markup.
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    for (qsizetype index = 0; index < request.buttons.size(); ++index) {
        const QString &title = request.buttons.at(index);
        const auto role = title == cancelTitle ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        QPushButton *button = box->addButton(title, role);
        // The answer is the button's position: a theme may add accelerators to the titles.
        button->setProperty(buttonIndexProperty, int(index));
        if (role == QMessageBox::RejectRole)
            box->setEscapeButton(button);
    }
    if (!box->buttons().isEmpty())
        box->setDefaultButton(qobject_cast<QPushButton *>(box->buttons().constFirst()));
    return box;
}

QWidget *openMessageBox(const PanelRequest &request, Panels::Callback done)
{
    QMessageBox *box = makeMessageBox(request);
    const QStringList titles = request.buttons;
    QObject::connect(box, &QMessageBox::finished, box, [box, titles, done] {
        QAbstractButton *clicked = box->clickedButton();
        PanelAnswer answer;
        bool known = false;
        const int index = clicked ? clicked->property(buttonIndexProperty).toInt(&known) : -1;
        answer.button = known ? index : int(titles.indexOf(cancelTitle));
        done(answer);
    });
    track(box);
    box->open();
    return box;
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
    if (request.canChooseDirectories && !request.canChooseFiles)
        dialog->setFileMode(QFileDialog::Directory);
    else
        dialog->setFileMode(
            request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        PanelAnswer answer;
        answer.button = result == QDialog::Accepted ? 0 : 1;
        if (result == QDialog::Accepted)
            answer.urls = dialog->selectedUrls();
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

QPointer<QWidget> Panels::showAlert(
    const QString &title, const QString &text, const QStringList &buttons, Callback done)
{
    PanelRequest request;
    request.kind = PanelRequest::Kind::Alert;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    return present(request, std::move(done));
}

QPointer<QWidget> Panels::showOpenPanel(const PanelRequest &request, Callback done)
{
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
        if (dialog && dialog->isVisible())
            dialogs.append(dialog);
    }
    return dialogs;
}

QPointer<QWidget> Panels::present(const PanelRequest &request, Callback done)
{
    if (answerer()) {
        if (std::optional<PanelAnswer> answer = answerer()(request)) {
            // A real dialog answers from a later turn of the event loop; so does the stand-in.
            QTimer::singleShot(0, [done, answer = *answer] { done(answer); });
            return nullptr;
        }
    }
    if (request.kind == PanelRequest::Kind::OpenPanel)
        return openFileDialog(request, std::move(done));
    return openMessageBox(request, std::move(done));
}
