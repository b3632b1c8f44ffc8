#pragma once

#include "gui/MenuAction.h"
#include "job/JobWindow.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class MainWinController;
class ProviderNameSheet;
} // namespace Ui
class MainWinController;
class QDialog;
class QMimeData;
class QPrinter;
class QTextDocument;

// The window of one job: shows the job's values, writes the user's edits back, and does for the
// job what only a window can (sheets, panels, focus, printing, closing). It lives as a tab of a
// TabGroupFrame. The job outlives it while background work runs; the window only releases it.
class JobWindowWidget final : public QWidget, public JobWindow {
    Q_OBJECT

public:
    explicit JobWindowWidget(MainWinController *job, QWidget *parent = nullptr);
    ~JobWindowWidget() override;

    MainWinController *controller() const;

    // JobWindow
    void showAlertSheet(const QString &title, const QString &text, const QStringList &buttons,
        std::function<void(int chosenButton)> onEnd) override;
    void showOpenPanel(
        const OpenPanelOptions &options, std::function<void(const QList<QUrl> &chosen)> onEnd) override;
    void beginProviderSheet(std::function<void(int returnCode, int selectedEntry)> onEnd) override;
    void showProviderChooser(const QStringList &entries) override;
    void showProviderMessage(const QString &title, const QString &text) override;
    void beep() override;
    bool endEditing() override;
    void focusField(const QString &roleName) override;
    void revealFile(const QString &path) override;
    void printLog() override;
    void runPageLayout() override;
    void closeWindow() override;
    QString title() const override;
    void setTitle(const QString &title) override;

    // Whether the window may close now; a busy job asks first and answers false meanwhile.
    bool windowShouldClose();
    // Closes this window; a script's close is queued to the next turn of the event loop.
    enum class CloseSender { User, Script };
    void doCloseDocument(CloseSender sender = CloseSender::User);
    // Closes every tab of this window's frame in tab order (only this one when it has no tabs).
    void doCloseWindow();

    bool validateMenuItem(MenuAction action) const;
    // Runs a job action of the menus or of the window's buttons.
    void perform(MenuAction action);

    void doPrint() { printLog(); }
    void doRunPageLayout() { runPageLayout(); }
    void doSetDocumentDefaults();

    // The close confirmation's texts, by the first state that holds; empty for an idle job.
    static QString closeConfirmationText(bool isSubmitting, bool isPolling, bool isBusy);

    // The openable items among dropped data.
    static QStringList droppableItems(const QMimeData *data);

signals:
    // Something that enables or disables menu items changed.
    void menuStateChanged();
    // The user kept the window open in the close confirmation.
    void closeCancelled();
    // Items dropped on the window, to be opened as opening them with the application does.
    void itemsDropped(const QStringList &paths);
    // The user chose the window's item with the Browse button.
    void itemChosen(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Coming to the front shows the notary service as set now.
    void changeEvent(QEvent *event) override;

private:
    void windowWillClose();
    void letOptionsScroll();
    void showProviderPage(int page);
    void bindTexts();
    void bindBoxes();
    void bindMenus();
    void bindButtons();
    void bindState();
    void bindItemChoice();
    // The service menu and the API Key button; the choice is the application's setting.
    void bindNotaryService();
    void showNotaryService();
    void showProfileSheet();
    void presentSheet(QDialog *sheet);
    bool usesNotaryAPI() const;
    void showApiKeySheet();
    void browseForItem();
    void pressDefaultButton();
    void showLog(QTextDocument *log);
    void showStatus(const QString &status);
    void runButtonAction(int which);
    void releaseJob();
    void cancelPendingAnswers();
    QPrinter &printer();

    // A sheet or panel not answered yet: a closing window answers it as cancelled.
    struct PendingDialog {
        QPointer<QWidget> widget;
        std::function<void()> cancel;
        std::function<bool()> isAnswered;
    };
    void addPending(PendingDialog dialog);

    std::unique_ptr<Ui::MainWinController> m_ui;
    // The provider sheet while it is open.
    std::unique_ptr<Ui::ProviderNameSheet> m_providerSheet;
    QPointer<QDialog> m_providerSheetWindow;
    QPointer<MainWinController> m_job;
    std::unique_ptr<QPrinter> m_printer;
    QList<PendingDialog> m_pendingAnswers;
    bool m_confirmingClose = false;
    bool m_closeConfirmed = false;
    bool m_closed = false;
};
