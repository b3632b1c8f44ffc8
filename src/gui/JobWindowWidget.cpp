#include "JobWindowWidget.h"

#include "gui/ApiKeySheet.h"
#include "gui/DocumentDefaultsSheets.h"
#include "gui/FilteredFileDialog.h"
#include "gui/NotarytoolProfileSheet.h"
#include "gui/Panels.h"
#include "gui/SheetHost.h"
#include "gui/TabGroupFrame.h"
#include "job/ApplicationContext.h"
#include "job/MainWinController.h"
#include "job/NotaryServices.h"
#include "job/SettingsKeys.h"
#include "job/ToolDiscovery.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "ui_MainWinController.h"
#include "ui_ProviderNameSheet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPlainTextDocumentLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using Job = MainWinController;

const QString continueClosingTitle = QStringLiteral("Continue Closing?");
const QStringList continueClosingButtons = {QStringLiteral("Cancel"), QStringLiteral("Close")};
constexpr int closeButtonIndex = 1;
const QString okButton = QStringLiteral("OK");
const QString statusLineFormat = QStringLiteral("Status: %1");
const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");
// The pages of the provider sheet and its OK answer.
constexpr int providerWaitingPage = 0;
constexpr int providerChooserPage = 1;
constexpr int providerMessagePage = 2;
constexpr int providerOKReturnCode = 1;
// The width at which the provider sheet's messages wrap, in pixels.
constexpr int providerMessageWidth = 420;
// The least height of the scrolling option groups, in pixels: about three rows of boxes.
constexpr int minimumOptionsHeight = 96;

// The option groups' scroll area is never narrower than the groups' narrowest form, the scroll
// bar beside it, so that nothing in them is cut or scrolled sideways, unless the screen is
// narrower still: then the window fits the screen and the groups scroll sideways too. That form
// changes after construction (the style's metrics once shown, the notary service popup's
// entries), and a scroll area does not pass such a change on to the window's layout by itself.
class OptionsScroller final : public QScrollArea {
public:
    // What the window needs beside the scroll area, its frame's sides included, in pixels.
    static constexpr int windowSidesAllowance = 48;

    QSize minimumSizeHint() const override
    {
        int width =
            (widget() ? widget()->minimumSizeHint().width() : 0) + verticalScrollBar()->sizeHint().width();
        if (const QScreen *shown = screen())
            width = qMin(width, shown->availableGeometry().width() - windowSidesAllowance);
        return {width, minimumOptionsHeight};
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// A button shortcut as the job states it: a key equivalent character or a key sequence text. A
// Mac's key equivalent letter goes with the Command key, which is Ctrl here; a bare letter would
// fire while the user types.
QKeySequence keySequenceFor(const QString &shortcut)
{
    if (shortcut == QLatin1String("\x1b"))
        return QKeySequence(Qt::Key_Escape);
    if (shortcut == QLatin1String("\r"))
        return QKeySequence(Qt::Key_Return);
    if (shortcut.size() == 1 && shortcut.at(0).isLetterOrNumber())
        return QKeySequence(
            QKeyCombination(Qt::ControlModifier, Qt::Key(shortcut.at(0).toUpper().unicode())));
    return QKeySequence(shortcut);
}

// The access keys the two retitled buttons keep whatever their title: Alt+S submits, Alt+T staples
// (or cancels a prepared submission, in that button's place).
constexpr QChar submitAccessKey = u'S';
constexpr QChar stapleAccessKey = u'T';

// A title with its access key marked: at the key's first letter in it, or after it in brackets
// where the title has no such letter, as translated titles do.
QString titleWithAccessKey(const QString &title, QChar key)
{
    QString text = title;
    text.replace(u'&', QStringLiteral("&&"));
    const qsizetype at = text.indexOf(key, 0, Qt::CaseInsensitive);
    if (at >= 0)
        return text.insert(at, u'&');
    return text + QStringLiteral(" (&%1)").arg(key);
}

// Shows a retitled button's title with its access key, with room on either side of the text as
// the style's own padding gives the other buttons.
void showButtonTitle(QPushButton *button, const QString &title, QChar accessKey)
{
    constexpr int textMargin = 12;
    button->setText(titleWithAccessKey(title, accessKey));
    QString plain = button->text();
    plain.remove(u'&');
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(plain) + 2 * textMargin);
}

void fillPopup(QComboBox *popup, const QStringList &items, const QString &title)
{
    const QSignalBlocker blocker(popup);
    if (popup->count() != items.size() || [&] {
            for (int index = 0; index < items.size(); ++index) {
                if (popup->itemText(index) != items.at(index))
                    return true;
            }
            return false;
        }()) {
        popup->clear();
        popup->addItems(items);
    }
    popup->setCurrentIndex(int(items.indexOf(title)));
}

// Delivers an answer once: either the dialog's or the "cancelled" answer a closing window gives.
template <typename Answer> struct PendingAnswer {
    std::function<void(Answer)> onEnd;
    bool answered() const { return !onEnd; }
    void deliver(Answer answer)
    {
        if (auto callback = std::exchange(onEnd, nullptr))
            callback(std::move(answer));
    }
};

} // namespace

JobWindowWidget::JobWindowWidget(MainWinController *job, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::MainWinController>())
    , m_job(job)
{
    // The form lives in a content widget, so that a sheet can block it and nothing else.
    auto *content = new QWidget(this);
    m_ui->setupUi(content);
    letOptionsScroll();
    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(content);
    new SheetHost(this, content);
    setObjectName(QStringLiteral("jobWindow"));
    setWindowTitle(content->windowTitle());
    setAcceptDrops(true);
    m_ui->progressIndicator->setVisible(false);
    QSizePolicy keepPlace = m_ui->progressIndicator->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_ui->progressIndicator->setSizePolicy(keepPlace);
    m_ui->identitiesPopup->setPlaceholderText(QStringLiteral("No Developer ID identity found"));
    showLog(job->statusTextView());
    job->setWindow(this);
    bindTexts();
    bindBoxes();
    bindMenus();
    bindButtons();
    bindState();
    bindItemChoice();
    bindNotaryService();
}

JobWindowWidget::~JobWindowWidget()
{
    cancelPendingAnswers();
    releaseJob();
}

MainWinController *JobWindowWidget::controller() const
{
    return m_job;
}

// The option groups scroll when the window is too low for them, so that the window fits small
// and scaled screens with the log, the status and Cancel in view; the log takes what is left.
void JobWindowWidget::letOptionsScroll()
{
    QBoxLayout *main = m_ui->mainLayout;
    const int index = main->indexOf(m_ui->upperLayout);
    main->removeItem(m_ui->upperLayout);
    m_ui->upperLayout->setParent(nullptr);
    auto *options = new QWidget;
    options->setObjectName(QStringLiteral("optionGroups"));
    options->setLayout(m_ui->upperLayout);
    m_ui->upperLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroller = new OptionsScroller;
    scroller->setObjectName(QStringLiteral("optionGroupsScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setWidget(options);
    // As high as the groups when there is room; never below a few rows of boxes (minimumSizeHint).
    scroller->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    main->insertWidget(index, scroller);
    main->setStretchFactor(scroller, 0);
}

// --- binding ---------------------------------------------------------------------------------

void JobWindowWidget::bindTexts()
{
    // Every field of the table, by its widget's name; menu titles are the menus' (bindMenus).
    WindowValues &values = m_job->values();
    for (const TextRow &row : TextRoles::table) {
        if (row.menu)
            continue;
        auto *field = findChild<QLineEdit *>(row.roleName());
        Q_ASSERT(field);
        field->setText(values.text(row.role));
        connect(&values, &WindowValues::roleChanged, field,
            [field, &values, role = row.role](WindowRole changed) {
                if (changed != role)
                    return;
                const QString text = values.text(role);
                if (field->text() != text)
                    field->setText(text);
            });
        connect(field, &QLineEdit::textEdited, &values,
            [&values, role = row.role](const QString &text) { values.setText(role, text); });
    }
    // Return in a credential field presses the default button, as in a Mac window.
    for (QLineEdit *field : {m_ui->appleIDField, m_ui->appPassField, m_ui->providerNameField})
        connect(field, &QLineEdit::returnPressed, this, &JobWindowWidget::pressDefaultButton);
    m_ui->appletNameField->setToolTip(QString());
    connect(&values, &WindowValues::roleChanged, this, [this](WindowRole changed) {
        if (changed == TextRole::appletNameField)
            m_ui->appletNameField->setToolTip(m_job->values().text(TextRole::appletNameField));
    });
}

void JobWindowWidget::bindBoxes()
{
    // Every box of the table, by its widget's name, to the job's box of its role.
    WindowValues &values = m_job->values();
    for (const OptionBox &row : OptionBoxes::table) {
        auto *box = findChild<QCheckBox *>(row.widgetName());
        Q_ASSERT(box);
        box->setChecked(values.box(row.box));
        connect(&values, &WindowValues::roleChanged, box, [box, &values, role = row.box](WindowRole changed) {
            if (changed == role)
                box->setChecked(values.box(role));
        });
        // The extra-entitlements box chooses a file when clicked; it only shows the job's state.
        if (row.box == Box::extraEntitlementsButton)
            continue;
        connect(box, &QCheckBox::toggled, &values,
            [&values, role = row.box](bool on) { values.setBox(role, on); });
    }
    // The chosen file's name beside its box, the whole path as its tooltip.
    const auto showExtraFile = [this] {
        const QString path = m_job->extraEntitlementsURL().toLocalFile();
        m_ui->extraEntitlementsFileLabel->setText(QFileInfo(path).fileName());
        m_ui->extraEntitlementsFileLabel->setToolTip(path);
    };
    connect(m_job, &Job::extraEntitlementsURLChanged, this, showExtraFile);
    showExtraFile();
    connect(m_ui->extraEntitlementsButton, &QCheckBox::clicked, this, [this] {
        m_ui->extraEntitlementsButton->setChecked(m_job->values().box(Box::extraEntitlementsButton));
        m_job->doExtraEntitlements();
    });

    const auto updateDiskImageOptions = [this] {
        const WindowValues &values = m_job->values();
        m_ui->useDropDMGCheckbox->setEnabled(values.box(Box::useDiskImage));
        m_ui->dropDMGConfigsPopup->setEnabled(values.box(Box::useDiskImage) && values.box(Box::useDropDMG)
            && m_job->appDelegate().hasDropDMG());
    };
    connect(&values, &WindowValues::roleChanged, this, [updateDiskImageOptions](WindowRole changed) {
        if (changed == Box::useDiskImage || changed == Box::useDropDMG)
            updateDiskImageOptions();
    });
    connect(&m_job->appDelegate(), &ApplicationContext::hasDropDMGChanged, this, updateDiskImageOptions);
    updateDiskImageOptions();
}

void JobWindowWidget::bindMenus()
{
    // Each menu by its widget's name: its items and its selected title.
    WindowValues &values = m_job->values();
    for (const ListRow &row : TextRoles::lists) {
        auto *popup = findChild<QComboBox *>(row.widgetName());
        Q_ASSERT(popup);
        const auto show = [popup, &values, row] {
            fillPopup(popup, values.list(row.role), values.text(row.title));
        };
        connect(&values, &WindowValues::roleChanged, popup, [show, row](WindowRole changed) {
            if (changed == row.role || changed == row.title)
                show();
        });
        connect(popup, &QComboBox::textActivated, &values,
            [&values, title = row.title](const QString &text) { values.setText(title, text); });
        show();
    }
}

void JobWindowWidget::bindButtons()
{
    // The button's own shortcut is its access key; the job's key equivalent is a shortcut of its
    // own, on the button so that only the showing page's button answers it.
    auto *stapleKeyEquivalent = new QShortcut(m_ui->stapleOnlyButton);
    stapleKeyEquivalent->setObjectName(QStringLiteral("stapleOnlyKeyEquivalent"));
    connect(stapleKeyEquivalent, &QShortcut::activated, m_ui->stapleOnlyButton,
        [button = m_ui->stapleOnlyButton] {
            if (button->isEnabled())
                button->animateClick();
        });
    const auto showSubmitButton = [this] {
        if (!m_job->buttons().submitAppButtonTitle().isEmpty())
            showButtonTitle(m_ui->submitAppButton, m_job->buttons().submitAppButtonTitle(), submitAccessKey);
    };
    const auto showStapleButton = [this, stapleKeyEquivalent] {
        if (!m_job->buttons().stapleOnlyButtonTitle().isEmpty())
            showButtonTitle(
                m_ui->stapleOnlyButton, m_job->buttons().stapleOnlyButtonTitle(), stapleAccessKey);
        if (!m_job->buttons().stapleOnlyButtonToolTip().isEmpty())
            m_ui->stapleOnlyButton->setToolTip(m_job->buttons().stapleOnlyButtonToolTip());
        stapleKeyEquivalent->setKey(keySequenceFor(m_job->buttons().stapleOnlyButtonShortcut()));
    };
    connect(&m_job->buttons(), &JobButtons::submitAppButtonChanged, this, showSubmitButton);
    connect(&m_job->buttons(), &JobButtons::stapleOnlyButtonChanged, this, showStapleButton);
    showSubmitButton();
    showStapleButton();

    const auto showSecondary = [this] {
        const bool visible = m_job->buttons().secondaryActionsVisible();
        for (QWidget *widget :
            {static_cast<QWidget *>(m_ui->signOnlyButton), static_cast<QWidget *>(m_ui->fetchHistoryButton),
                static_cast<QWidget *>(m_ui->historyMaxPagesField),
                static_cast<QWidget *>(m_ui->historyMaxPagesLabel)})
            widget->setVisible(visible);
    };
    connect(&m_job->buttons(), &JobButtons::secondaryActionsVisibleChanged, this, showSecondary);
    showSecondary();

    connect(m_ui->submitAppButton, &QPushButton::clicked, this,
        [this] { runButtonAction(int(m_job->buttons().submitAppButtonAction())); });
    connect(m_ui->stapleOnlyButton, &QPushButton::clicked, this,
        [this] { runButtonAction(int(m_job->buttons().stapleOnlyButtonAction())); });
    connect(m_ui->signOnlyButton, &QPushButton::clicked, this, [this] { perform(MenuAction::SignOnly); });
    connect(
        m_ui->fetchHistoryButton, &QPushButton::clicked, this, [this] { perform(MenuAction::FetchHistory); });
    connect(m_ui->chooseProviderButton, &QPushButton::clicked, this,
        [this] { perform(MenuAction::ListProviderShortnames); });
    connect(m_ui->dropDMGHelpButton, &QToolButton::clicked, m_job, &Job::doDropDMGHelp);
    connect(m_ui->extraEntitlementsHelpButton, &QToolButton::clicked, m_job, &Job::doExtraEntitlementsHelp);
    connect(m_ui->appPassHelpButton, &QToolButton::clicked, m_job, &Job::doAppPassHelp);
    connect(m_ui->teamProviderHelpButton, &QToolButton::clicked, m_job, &Job::doTeamProviderHelp);
    connect(m_ui->cancelButton, &QPushButton::clicked, m_job, &Job::doCancel);
    // Return in a credential field submits, as the default button would.
    for (QLineEdit *field : {m_ui->appleIDField, m_ui->appPassField, m_ui->providerNameField})
        connect(field, &QLineEdit::returnPressed, m_ui->submitAppButton, &QPushButton::click);
}

void JobWindowWidget::bindNotaryService()
{
    // Never cut to "Automat...": the popup is as wide as its longest entry.
    m_ui->notaryServicePopup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const NotaryServices::Row &row : NotaryServices::table())
        m_ui->notaryServicePopup->addItem(row.title, row.name);
    showNotaryService();
    connect(m_ui->notaryServicePopup, &QComboBox::activated, this, [this](int index) {
        // This window's choice from now on, and the one new windows start with.
        const QString name = m_ui->notaryServicePopup->itemData(index).toString();
        if (const std::optional<NotaryService> service = NotaryServices::named(name))
            m_job->setServiceChoice(*service);
        m_job->appDelegate().defaults().setValue(SettingsKeys::notaryService, name);
        showNotaryService();
    });
    connect(m_ui->apiKeyButton, &QPushButton::clicked, this, &JobWindowWidget::showApiKeySheet);
    connect(m_ui->notarytoolProfileButton, &QPushButton::clicked, this, &JobWindowWidget::showProfileSheet);
}

bool JobWindowWidget::usesNotaryAPI() const
{
    return m_job->resolvedService() == NotaryService::Api;
}

void JobWindowWidget::showNotaryService()
{
    // A window without a choice of its own follows the setting, which another window or a script
    // may have changed; Automatic shows the client it means now.
    const NotaryService choice = m_job->serviceChoice();
    const NotaryService service = m_job->resolvedService();
    const int automatic =
        m_ui->notaryServicePopup->findData(NotaryServices::rowOf(NotaryService::Automatic).name);
    m_ui->notaryServicePopup->setItemText(automatic,
        QStringLiteral("%1 (%2)").arg(NotaryServices::rowOf(NotaryService::Automatic).title,
            NotaryServices::rowOf(NotaryServices::resolved(NotaryService::Automatic, m_job->notaryTools()))
                .name));
    m_ui->notaryServicePopup->setCurrentIndex(
        m_ui->notaryServicePopup->findData(NotaryServices::rowOf(choice).name));
    // QComboBox keeps the smallest size it worked out before it had entries (seven characters):
    // the entries' own width is the least it may have.
    m_ui->notaryServicePopup->setMinimumWidth(m_ui->notaryServicePopup->sizeHint().width());
    const bool teamFromCredentials = service == NotaryService::Api || service == NotaryService::Notarytool;
    m_ui->apiKeyButton->setEnabled(teamFromCredentials);
    m_ui->notarytoolProfileButton->setEnabled(
        service == NotaryService::Notarytool && !m_job->isBusy() && !m_job->awaitsLaunch());
    m_ui->chooseProviderButton->setEnabled(!m_job->isBusy() && !m_job->awaitsLaunch()
        && (m_job->buttons().chooseProviderButtonEnabled() || teamFromCredentials));
}

void JobWindowWidget::showApiKeySheet()
{
    presentSheet(new ApiKeySheet(m_job->appDelegate()));
}

void JobWindowWidget::showProfileSheet()
{
    presentSheet(new NotarytoolProfileSheet(*m_job));
}

void JobWindowWidget::presentSheet(QDialog *sheet)
{
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (SheetHost *host = SheetHost::of(this)) {
        host->present(sheet);
        return;
    }
    sheet->setParent(this, Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

void JobWindowWidget::bindState()
{
    const auto showBusy = [this] {
        const bool idle = !m_job->isBusy() && !m_job->awaitsLaunch();
        for (QWidget *button :
            {m_ui->submitAppButton, m_ui->stapleOnlyButton, m_ui->signOnlyButton, m_ui->fetchHistoryButton})
            button->setEnabled(idle);
        // With the Notary API the button says where the team comes from, whatever altool can do.
        m_ui->chooseProviderButton->setEnabled(
            idle && (m_job->buttons().chooseProviderButtonEnabled() || usesNotaryAPI()));
        emit menuStateChanged();
    };
    connect(m_job, &Job::isBusyChanged, this, showBusy);
    connect(&m_job->appDelegate(), &ApplicationContext::launchingChanged, this, showBusy);
    connect(&m_job->buttons(), &JobButtons::chooseProviderButtonEnabledChanged, this, showBusy);
    connect(
        &m_job->buttons(), &JobButtons::stapleOnlyButtonChanged, this, &JobWindowWidget::menuStateChanged);
    connect(m_job, &Job::lastActionChanged, this, &JobWindowWidget::menuStateChanged);
    showBusy();

    connect(m_job, &Job::progressRunningChanged, this,
        [this] { m_ui->progressIndicator->setVisible(m_job->progressRunning()); });
    m_ui->progressIndicator->setVisible(m_job->progressRunning());
    connect(
        m_job, &Job::canCancelChanged, this, [this] { m_ui->cancelButton->setEnabled(m_job->canCancel()); });
    m_ui->cancelButton->setEnabled(m_job->canCancel());
    connect(m_job, &Job::statusStringChanged, this, &JobWindowWidget::showStatus);
    showStatus(m_job->statusString());
    connect(m_job, &Job::logAppended, this, [this] {
        QScrollBar *bar = m_ui->statusTextView->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
}

void JobWindowWidget::showLog(QTextDocument *log)
{
    // The plain-text layout measures a block by its lines and lays out only what is shown, so a
    // log of a hundred thousand lines costs the window little; it keeps each line's colour and
    // weight. A page moved to another window finds the layout already set.
    if (!qobject_cast<QPlainTextDocumentLayout *>(log->documentLayout()))
        log->setDocumentLayout(new QPlainTextDocumentLayout(log));
    m_ui->statusTextView->setDocument(log);
}

void JobWindowWidget::showStatus(const QString &status)
{
    MainThread::assertMainThread("JobWindowWidget::showStatus");
    m_ui->statusLine->setText(statusLineFormat.arg(status));
}

void JobWindowWidget::runButtonAction(int which)
{
    switch (Job::ButtonAction(which)) {
    case Job::ButtonAction::Submit:
        perform(MenuAction::Submit);
        break;
    case Job::ButtonAction::StapleOnly:
        perform(MenuAction::StapleOnly);
        break;
    case Job::ButtonAction::DirectSubmit:
        m_job->doDirectSubmit();
        break;
    case Job::ButtonAction::CancelDirectSubmit:
        m_job->doCancelDirectSubmit();
        break;
    }
}

void JobWindowWidget::pressDefaultButton()
{
    if (m_ui->submitAppButton->isEnabled())
        m_ui->submitAppButton->click();
}

// --- choosing the item -----------------------------------------------------------------------

void JobWindowWidget::bindItemChoice()
{
    connect(m_ui->browseButton, &QPushButton::clicked, this, &JobWindowWidget::browseForItem);
    const auto enableBrowse = [this] { m_ui->browseButton->setEnabled(m_job && !m_job->isBusy()); };
    connect(m_job, &Job::isBusyChanged, this, enableBrowse);
    enableBrowse();
}

void JobWindowWidget::browseForItem()
{
    OpenPanelOptions options;
    options.message = QStringLiteral("Choose the item to notarize");
    options.prompt = QStringLiteral("Choose");
    options.canChooseFiles = true;
    options.canChooseDirectories = true;
    options.allowedFileTypes = ToolDiscovery::openableTypes();
    QPointer<JobWindowWidget> self(this);
    showOpenPanel(options, [self](const QList<QUrl> &chosen) {
        if (self && !chosen.isEmpty())
            emit self->itemChosen(chosen.constFirst().toLocalFile());
    });
}

QStringList JobWindowWidget::droppableItems(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return ToolDiscovery::openableItems(paths);
}

void JobWindowWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (!droppableItems(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void JobWindowWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        showNotaryService();
}

void JobWindowWidget::dropEvent(QDropEvent *event)
{
    const QStringList paths = droppableItems(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    emit itemsDropped(paths);
}

// --- JobWindow -------------------------------------------------------------------------------

void JobWindowWidget::showAlertSheet(const QString &title, const QString &text, const QStringList &buttons,
    std::function<void(int chosenButton)> onEnd)
{
    MainThread::assertMainThread("JobWindowWidget::showAlertSheet");
    const QStringList titles = buttons.isEmpty() ? QStringList{okButton} : buttons;
    auto pending = std::make_shared<PendingAnswer<int>>();
    pending->onEnd = std::move(onEnd);
    const int cancelled = int(titles.size()) - 1;
    QPointer<QWidget> dialog = Panels::showSheet(
        this, title, text, titles, [pending](const PanelAnswer &answer) { pending->deliver(answer.button); });
    addPending({dialog, [pending, cancelled] { pending->deliver(cancelled); },
        [pending] { return pending->answered(); }});
}

void JobWindowWidget::showOpenPanel(
    const OpenPanelOptions &options, std::function<void(const QList<QUrl> &chosen)> onEnd)
{
    MainThread::assertMainThread("JobWindowWidget::showOpenPanel");
    PanelRequest request;
    request.window = this;
    request.title = options.message;
    if (!options.prompt.isEmpty())
        request.buttons = {options.prompt};
    request.directory = options.directory.toLocalFile();
    request.canChooseFiles = options.canChooseFiles;
    request.canChooseDirectories = options.canChooseDirectories;
    request.allowsMultipleSelection = options.allowsMultipleSelection;
    request.treatsFilePackagesAsDirectories = options.treatsFilePackagesAsDirectories;
    request.shouldEnableURL = [types = options.allowedFileTypes, filter = options.shouldEnableURL,
                                  folders = options.canChooseDirectories](const QUrl &url) {
        const QFileInfo info(url.toLocalFile());
        // A bundle is one item of its type; other folders stay open for browsing.
        const bool browsable = info.isDir() && (folders || !FilteredFileDialog::isPackage(info.filePath()));
        if (!types.isEmpty() && !browsable && !types.contains(info.suffix()))
            return false;
        return !filter || filter(url);
    };
    auto pending = std::make_shared<PendingAnswer<QList<QUrl>>>();
    pending->onEnd = std::move(onEnd);
    QPointer<QWidget> dialog = Panels::showOpenPanel(
        request, [pending](const PanelAnswer &answer) { pending->deliver(answer.urls); });
    addPending({dialog, [pending] { pending->deliver({}); }, [pending] { return pending->answered(); }});
}

void JobWindowWidget::beginProviderSheet(std::function<void(int returnCode, int selectedEntry)> onEnd)
{
    MainThread::assertMainThread("JobWindowWidget::beginProviderSheet");
    auto *dialog = new QDialog(this);
    m_providerSheet = std::make_unique<Ui::ProviderNameSheet>();
    m_providerSheet->setupUi(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    m_providerSheetWindow = dialog;
    // The message page's texts wrap at a fixed width, so the sheet knows their height.
    for (QLabel *label : {m_providerSheet->providerSheetErrorText, m_providerSheet->providerSheetDetailText})
        label->setFixedWidth(providerMessageWidth);
    dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    showProviderPage(providerWaitingPage);

    auto pending = std::make_shared<PendingAnswer<std::pair<int, int>>>();
    pending->onEnd = [onEnd = std::move(onEnd)](
                         std::pair<int, int> answer) { onEnd(answer.first, answer.second); };
    const auto end = [this, dialog, pending](int returnCode) {
        if (pending->answered())
            return;
        const int selected = returnCode == providerOKReturnCode && m_providerSheet
            ? m_providerSheet->providerSheetPopup->currentIndex()
            : -1;
        m_providerSheet.reset();
        // Answered before the close, whose rejection must not answer again.
        pending->deliver({returnCode, selected});
        dialog->close();
    };
    connect(m_providerSheet->providerSheetOKButton, &QPushButton::clicked, dialog,
        [end] { end(providerOKReturnCode); });
    connect(m_providerSheet->providerSheetCancelButton, &QPushButton::clicked, dialog, [end] { end(0); });
    connect(dialog, &QDialog::rejected, dialog, [end] { end(0); }); // Escape
    addPending({dialog,
        [this, pending] {
            m_providerSheet.reset();
            pending->deliver({0, -1});
        },
        [pending] { return pending->answered(); }});
    dialog->open();
}

void JobWindowWidget::showProviderChooser(const QStringList &entries)
{
    if (!m_providerSheet || !m_providerSheetWindow)
        return;
    m_providerSheet->providerSheetPopup->clear();
    m_providerSheet->providerSheetPopup->addItems(entries);
    showProviderPage(providerChooserPage);
}

void JobWindowWidget::showProviderMessage(const QString &title, const QString &text)
{
    if (!m_providerSheet || !m_providerSheetWindow)
        return;
    m_providerSheet->providerSheetErrorText->setText(title);
    m_providerSheet->providerSheetDetailText->setText(text);
    showProviderPage(providerMessagePage);
}

// The sheet takes the size of the page it shows: only that page counts for the pages' size, so
// a longer page is not clipped to the size of the first.
void JobWindowWidget::showProviderPage(int page)
{
    QStackedWidget *pages = m_providerSheet->providerSheetTabView;
    for (int index = 0; index < pages->count(); ++index) {
        const QSizePolicy::Policy policy = index == page ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        pages->widget(index)->setSizePolicy(policy, policy);
    }
    pages->setCurrentIndex(page);
    pages->updateGeometry();
    m_providerSheetWindow->adjustSize();
}

void JobWindowWidget::beep()
{
    QApplication::beep();
}

bool JobWindowWidget::endEditing()
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus))
        return true;
    if (auto *field = qobject_cast<QLineEdit *>(focus); field && !field->hasAcceptableInput())
        return false;
    // Fields write every edit through at once: giving up the focus is all that is left.
    focus->clearFocus();
    return true;
}

void JobWindowWidget::focusField(const QString &roleName)
{
    if (auto *field = findChild<QWidget *>(roleName))
        field->setFocus(Qt::OtherFocusReason);
}

void JobWindowWidget::revealFile(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService,
        QStringLiteral("/org/freedesktop/FileManager1"), fileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        // No file manager on the bus: open the folder instead, or say where the file is.
        if (!watcher->isError()
            || QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
            return;
        showAlertSheet(QStringLiteral("Cannot Show File"),
            QStringLiteral("No file manager on this computer could show the file. It is at %1.").arg(path),
            {okButton}, [](int) {});
    });
}

QPrinter &JobWindowWidget::printer()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

void JobWindowWidget::printLog()
{
    auto *dialog = new QPrintDialog(&printer(), this);
    dialog->setObjectName(QStringLiteral("printPanel"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::accepted, this, [this] {
        if (m_job)
            m_job->statusTextView()->print(&printer());
    });
    dialog->open();
}

void JobWindowWidget::runPageLayout()
{
    auto *dialog = new QPageSetupDialog(&printer(), this);
    dialog->setObjectName(QStringLiteral("pageSetupPanel"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

void JobWindowWidget::closeWindow()
{
    close();
}

QString JobWindowWidget::title() const
{
    return windowTitle();
}

void JobWindowWidget::setTitle(const QString &title)
{
    setWindowTitle(title);
}

// --- closing ---------------------------------------------------------------------------------

QString JobWindowWidget::closeConfirmationText(bool isSubmitting, bool isPolling, bool isBusy)
{
    if (isSubmitting)
        return QStringLiteral("Closing now may abort the uploading of your app.");
    if (isPolling)
        return QStringLiteral("The app is not yet approved and stapled.");
    if (isBusy)
        return QStringLiteral("This window is busy.");
    return {};
}

bool JobWindowWidget::windowShouldClose()
{
    if (m_closeConfirmed || !m_job)
        return true;
    const QString text = closeConfirmationText(m_job->isSubmitting(), m_job->isPolling(), m_job->isBusy());
    if (text.isEmpty()) {
        m_job->stopStaplingTimer();
        return true;
    }
    if (m_confirmingClose)
        return false;
    m_confirmingClose = true;
    const QString foundStatus = m_job->beginInteraction();
    beep();
    // Shown even when the job suppresses its dialogs: closing a busy job is the user's decision.
    QPointer<JobWindowWidget> self(this);
    showAlertSheet(continueClosingTitle, text, continueClosingButtons, [self, foundStatus](int chosen) {
        if (!self)
            return;
        self->m_confirmingClose = false;
        if (chosen == closeButtonIndex) {
            if (self->m_job)
                self->m_job->abandonForClose();
            self->m_closeConfirmed = true;
            QTimer::singleShot(0, self, [self] { self->close(); });
            return;
        }
        if (self->m_job)
            self->m_job->endInteraction(foundStatus);
        emit self->closeCancelled();
    });
    return false;
}

void JobWindowWidget::closeEvent(QCloseEvent *event)
{
    if (m_closed) {
        event->accept();
        return;
    }
    if (!windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    windowWillClose();
}

void JobWindowWidget::windowWillClose()
{
    endEditing();
    m_closed = true;
    cancelPendingAnswers();
    if (m_job)
        m_job->appDelegate().documents().removeWindowController(m_job);
    releaseJob();
    if (TabGroupFrame *frame = TabGroupFrame::frameOf(this))
        frame->removeTab(this);
    deleteLater();
}

void JobWindowWidget::addPending(PendingDialog dialog)
{
    m_pendingAnswers.removeIf([](const PendingDialog &earlier) { return earlier.isAnswered(); });
    m_pendingAnswers.append(std::move(dialog));
}

void JobWindowWidget::cancelPendingAnswers()
{
    const auto pending = std::exchange(m_pendingAnswers, {});
    for (const PendingDialog &dialog : pending) {
        dialog.cancel();
        // done() rather than close(): an alert without a Cancel button refuses to be closed.
        if (auto *open = qobject_cast<QDialog *>(dialog.widget.data()))
            open->done(QDialog::Rejected);
    }
}

void JobWindowWidget::releaseJob()
{
    if (MainWinController *job = m_job.data()) {
        m_job = nullptr;
        // The window lingers until its deferred delete; what the job or the application
        // announces meanwhile must not reach handlers that read the job.
        disconnect(job, nullptr, this, nullptr);
        disconnect(&job->values(), nullptr, this, nullptr);
        disconnect(&job->appDelegate(), nullptr, this, nullptr);
        if (job->window() == this)
            job->setWindow(nullptr);
        job->releaseWhenIdle();
    }
}

void JobWindowWidget::doCloseDocument(CloseSender sender)
{
    if (sender == CloseSender::Script) {
        // The script's command is answered first; the close follows on the next turn.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    close();
}

void JobWindowWidget::doCloseWindow()
{
    TabGroupFrame *frame = TabGroupFrame::frameOf(this);
    if (!frame) {
        close();
        return;
    }
    // A window without tabs closes itself; a tab group closes every tab in tab order.
    frame->closeEveryTab();
}

// --- menus -----------------------------------------------------------------------------------

bool JobWindowWidget::validateMenuItem(MenuAction action) const
{
    if (!isJobAction(action))
        return true;
    if (!m_job)
        return false;
    return !m_job->isBusy() && !m_job->awaitsLaunch()
        && m_job->buttons().stapleOnlyButtonAction() == Job::ButtonAction::StapleOnly;
}

void JobWindowWidget::perform(MenuAction action)
{
    if (!validateMenuItem(action)) {
        beep(); // a shortcut can reach an item the menu shows disabled
        return;
    }
    switch (action) {
    case MenuAction::Close:
        doCloseDocument();
        break;
    case MenuAction::CloseWindow:
        doCloseWindow();
        break;
    case MenuAction::Print:
        doPrint();
        break;
    case MenuAction::PageSetup:
        doRunPageLayout();
        break;
    case MenuAction::SetDocumentDefaults:
        doSetDocumentDefaults();
        break;
    case MenuAction::SignOnly:
        m_job->doSignOnly();
        break;
    case MenuAction::DoAgain:
        if (m_job->lastAction() == Job::stapleOnlyAction)
            m_job->doStapleAgain();
        else if (m_job->lastAction() == Job::signOnlyAction)
            m_job->doSignAgain();
        else if (m_job->lastAction() == Job::submitAction)
            m_job->doSubmitAgain();
        else
            beep(); // nothing to repeat: the item kept an action the job has since forgotten
        break;
    case MenuAction::Submit:
        m_job->doSubmit();
        break;
    case MenuAction::StapleOnly:
        m_job->doStapleOnly();
        break;
    case MenuAction::InfoForUUIDInFile:
        m_job->doInfoForUUIDInFile();
        break;
    case MenuAction::InfoForUUIDOnClipboard:
        m_job->doInfoForUUIDOnClipboard();
        break;
    case MenuAction::InfoForUUIDOfLastUpload:
        m_job->doInfoForUUIDOfLastUpload();
        break;
    case MenuAction::FetchHistory:
        m_job->doFetchHistory();
        break;
    case MenuAction::ListProviderShortnames:
        m_job->doListProviderShortnames();
        break;
    default:
        break;
    }
}

void JobWindowWidget::doSetDocumentDefaults()
{
    if (m_job)
        m_job->doSetDocumentDefaults();
}
