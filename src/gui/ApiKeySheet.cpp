/*
 * Edits the issuer ID, key ID and private key for the Notary API, and can test them before they
 * are saved. The private key comes from a file while m_keyFile is set, otherwise from the keyring
 * if m_importedKeyID matches the key ID field; keyInKeyring() decides this for testing, saving and
 * the source label. Import and removal act on the keyring at once, so Cancel does not undo them,
 * while the fields and the file path reach the settings only in save(). Lengthy work starts with
 * setWorking(true), and its answer calls setWorking(false) before it shows a result.
 */
#include "gui/ApiKeySheet.h"

#include "gui/Panels.h"
#include "job/ApiKeyImport.h"
#include "job/ApplicationContext.h"
#include "job/BackgroundQueue.h"
#include "job/CredentialStore.h"
#include "job/NotaryCredentialsTest.h"
#include "job/NotaryServices.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace {

// Wide enough for an issuer id (a UUID) and the longer texts to wrap rather than clip.
constexpr int sheetWidth = 520;

const QString noKeyText = QStringLiteral("No private key chosen yet.");
const QString inKeyringText = QStringLiteral("Stored in the keyring under the key ID.");
const QString noKeyringText =
    QStringLiteral("No keyring answers on this desktop: the key stays in its file, read at each use.");

// Runs work off the main thread (the keyring may ask to be unlocked meanwhile) and hands its
// answer to done on the main thread, unless the sheet has gone by then.
void offMainThread(
    QObject *owner, std::function<Result<void>()> work, std::function<void(const Result<void> &)> done)
{
    QPointer<QObject> guard(owner);
    BackgroundQueue::run([guard, work = std::move(work), done = std::move(done)] {
        // This runs on a background thread: callers give it copies of the key ID and path and must
        // not let it touch a widget. The credential store is captured by reference and has to live
        // until the work ends.
        const Result<void> outcome = work();
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, done, outcome] {
                if (guard)
                    done(outcome);
            },
            Qt::QueuedConnection);
    });
}

} // namespace

ApiKeySheet::ApiKeySheet(ApplicationContext &context, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_issuerField(new QLineEdit(this))
    , m_keyIDField(new QLineEdit(this))
    , m_keySource(new QLabel(this))
    , m_chooseButton(new QPushButton(QStringLiteral("Choose .p8 File..."), this))
    , m_importButton(new QPushButton(QStringLiteral("Import into Keyring"), this))
    , m_forgetButton(new QPushButton(QStringLiteral("Remove from Keyring"), this))
    , m_testButton(new QPushButton(QStringLiteral("Test"), this))
    , m_saveButton(new QPushButton(QStringLiteral("Save"), this))
    , m_result(new QLabel(this))
{
    setObjectName(QStringLiteral("apiKeySheet"));
    setWindowTitle(QStringLiteral("App Store Connect API Key"));
    m_issuerField->setObjectName(QStringLiteral("apiIssuerField"));
    m_keyIDField->setObjectName(QStringLiteral("apiKeyIDField"));
    m_keySource->setObjectName(QStringLiteral("apiKeySourceLabel"));
    m_chooseButton->setObjectName(QStringLiteral("apiKeyChooseButton"));
    m_importButton->setObjectName(QStringLiteral("apiKeyImportButton"));
    m_forgetButton->setObjectName(QStringLiteral("apiKeyForgetButton"));
    m_testButton->setObjectName(QStringLiteral("apiKeyTestButton"));
    m_saveButton->setObjectName(QStringLiteral("apiKeySaveButton"));
    m_result->setObjectName(QStringLiteral("apiKeyResultLabel"));
    m_issuerField->setPlaceholderText(QStringLiteral("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"));
    m_keyIDField->setPlaceholderText(QStringLiteral("10 letters and digits"));
    for (QLabel *label : {m_keySource, m_result}) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    auto *intro =
        new QLabel(QStringLiteral("Create the key in App Store Connect (Users and Access, Integrations) "
                                  "with the Developer role, and download its .p8 file."),
            this);
    intro->setWordWrap(true);
    auto *keyButtons = new QHBoxLayout;
    keyButtons->addWidget(m_chooseButton);
    keyButtons->addWidget(m_importButton);
    keyButtons->addWidget(m_forgetButton);
    keyButtons->addStretch(1);
    auto *keyColumn = new QVBoxLayout;
    keyColumn->addWidget(m_keySource);
    keyColumn->addLayout(keyButtons);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("&Issuer ID:"), m_issuerField);
    form->addRow(QStringLiteral("&Key ID:"), m_keyIDField);
    form->addRow(QStringLiteral("Private key:"), keyColumn);

    // Test on the left; Save, the default, rightmost as in every sheet.
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("apiKeyCancelButton"));
    m_saveButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_testButton);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_saveButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(m_result);
    layout->addLayout(buttons);
    setMinimumWidth(sheetWidth);

    const Defaults &defaults = m_context.defaults();
    m_issuerField->setText(defaults.stringValue(SettingsKeys::apiIssuerID));
    m_keyIDField->setText(defaults.stringValue(SettingsKeys::apiKeyID));
    m_keyFile = defaults.stringValue(SettingsKeys::apiKeyFile);
    // Settings with a key ID but no file are taken to mean a key in the keyring; its entry is not
    // looked up here. With no key ID either, m_importedKeyID stays empty and no key counts as
    // stored.
    if (m_keyFile.isEmpty())
        m_importedKeyID = m_keyIDField->text().trimmed();
    // Must be set before showKeySource(), which reads it to decide on the Import and Remove
    // buttons.
    m_keyringAvailable = m_context.credentialStore().isAvailable();
    showKeySource();

    // Connected after the fields are filled, so that loading the key ID does not run
    // showKeySource() before m_keyFile is known.
    connect(m_chooseButton, &QPushButton::clicked, this, &ApiKeySheet::chooseKeyFile);
    connect(m_importButton, &QPushButton::clicked, this, &ApiKeySheet::importKey);
    connect(m_forgetButton, &QPushButton::clicked, this, &ApiKeySheet::forgetKey);
    connect(m_testButton, &QPushButton::clicked, this, &ApiKeySheet::testCredentials);
    connect(m_saveButton, &QPushButton::clicked, this, &ApiKeySheet::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Editing the key ID can change the source: after an import, one more character typed makes
    // the IDs differ, so the label says no key is chosen and Remove is disabled.
    connect(m_keyIDField, &QLineEdit::textChanged, this, &ApiKeySheet::showKeySource);
}

void ApiKeySheet::chooseKeyFile()
{
    PanelRequest request;
    request.kind = PanelRequest::Kind::OpenPanel;
    request.window = this;
    request.title = QStringLiteral("Choose the API key's .p8 file");
    request.directory = m_keyFile.isEmpty() ? QDir::homePath() : QFileInfo(m_keyFile).path();
    // Folders stay enabled so that the user can browse through them. The suffix test is
    // case-sensitive: key.p8 can be chosen, key.P8 cannot.
    request.shouldEnableURL = [](const QUrl &url) {
        const QFileInfo info(url.toLocalFile());
        return info.isDir() || info.suffix() == QLatin1String("p8");
    };
    QPointer<ApiKeySheet> guard(this);
    Panels::showOpenPanel(request, [guard](const PanelAnswer &answer) {
        if (!guard || answer.urls.isEmpty())
            return;
        // From here the file takes precedence over a keyring entry, as keyInKeyring() is false
        // while m_keyFile is set. A cancelled panel gives no URLs and leaves the earlier source in
        // place.
        guard->m_keyFile = answer.urls.first().toLocalFile();
        guard->showKeySource();
        // The earlier result spoke of another key. Clearing it also fits the sheet to the new
        // path.
        guard->showResult({}, false);
    });
}

void ApiKeySheet::importKey()
{
    setWorking(true);
    showResult(QStringLiteral("Importing the key..."), false);
    CredentialStore &store = m_context.credentialStore();
    // The ID and path are copied now because the fields stay editable while the import runs; the
    // answer must speak of the key that was imported.
    const QString keyID = m_keyIDField->text().trimmed();
    const QString file = m_keyFile;
    offMainThread(
        this, [&store, keyID, file] { return ApiKeyImport::storeKey(store, keyID, file); },
        [this, file, keyID](const Result<void> &imported) {
            setWorking(false);
            if (!imported)
                return showResult(imported.error(), true);
            // Both assignments are needed for keyInKeyring() to become true: the file must be gone
            // and the ID remembered. A failed import returns before this, so the chosen file is
            // kept for another try.
            m_keyFile.clear();
            m_importedKeyID = keyID;
            showKeySource();
            showResult(
                QStringLiteral("The key is in the keyring now; you may delete '%1' once you have kept a copy "
                               "somewhere safe.")
                    .arg(QFileInfo(file).fileName()),
                false);
        });
}

void ApiKeySheet::forgetKey()
{
    setWorking(true);
    CredentialStore &store = m_context.credentialStore();
    const QString keyID = m_keyIDField->text().trimmed();
    offMainThread(
        this, [&store, keyID] { return ApiKeyImport::forgetKey(store, keyID); },
        [this](const Result<void> &forgotten) {
            setWorking(false);
            if (!forgotten)
                return showResult(forgotten.error(), true);
            // Without this the sheet would go on offering the removed entry for testing and
            // saving.
            m_importedKeyID.clear();
            showKeySource();
            showResult(QStringLiteral("The key was removed from the keyring."), false);
        });
}

void ApiKeySheet::testCredentials()
{
    OperationInputs inputs;
    inputs.service = NotaryService::Api;
    inputs.apiKey.issuerID = m_issuerField->text().trimmed();
    inputs.apiKey.keyID = m_keyIDField->text().trimmed();
    // At most one key source is filled in: keyInKeyring() requires m_keyFile to be empty, so a
    // stored key name goes with an empty path. The values come from the fields, saved or not.
    inputs.apiKey.privateKeyPath = m_keyFile;
    if (keyInKeyring())
        inputs.apiKey.storedKeyName = NotaryServices::storedKeyName(inputs.apiKey.keyID);
    setWorking(true);
    showResult(QStringLiteral("Asking the notary service..."), false);
    NotaryCredentialsTest::run(m_context, std::move(inputs), this,
        [this](const std::optional<NotaryCredentialsTest::Refusal> &refusal) {
            setWorking(false);
            if (refusal)
                return showResult(refusal->text, true);
            showResult(QStringLiteral("The notary service accepts this key."), false);
        });
}

void ApiKeySheet::save()
{
    Defaults &defaults = m_context.defaults();
    defaults.setValue(SettingsKeys::apiIssuerID, m_issuerField->text().trimmed());
    if (keyInKeyring())
        ApiKeyImport::useStoredKey(defaults, m_keyIDField->text());
    else {
        defaults.setValue(SettingsKeys::apiKeyID, m_keyIDField->text().trimmed());
        // A path left from an earlier save has to be removed, or the next sheet would load it into
        // m_keyFile and show a file that is no longer chosen.
        if (m_keyFile.isEmpty())
            defaults.remove(SettingsKeys::apiKeyFile);
        else
            defaults.setValue(SettingsKeys::apiKeyFile, m_keyFile);
    }
    accept();
}

bool ApiKeySheet::keyInKeyring() const
{
    // The second test matters for a new sheet: with no ID imported and none typed, the two empty
    // strings would compare equal and count as a stored key.
    return m_keyFile.isEmpty() && !m_importedKeyID.isEmpty()
        && m_importedKeyID == m_keyIDField->text().trimmed();
}

void ApiKeySheet::showKeySource()
{
    const bool hasKeyID = !m_keyIDField->text().trimmed().isEmpty();
    const bool keyring = m_keyringAvailable;
    if (!m_keyFile.isEmpty())
        m_keySource->setText(
            QDir::toNativeSeparators(m_keyFile) + (keyring ? QString() : u'\n' + noKeyringText));
    else
        m_keySource->setText(keyInKeyring() ? inKeyringText : noKeyText);
    // Import needs a chosen file and Remove needs there to be none, through keyInKeyring(), so
    // this never enables both. Without a keyring or a key ID both are disabled.
    m_importButton->setEnabled(keyring && hasKeyID && !m_keyFile.isEmpty());
    m_forgetButton->setEnabled(keyring && hasKeyID && keyInKeyring());
}

void ApiKeySheet::showResult(const QString &text, bool failed)
{
    m_result->setText(text);
    m_result->setStyleSheet(failed ? QStringLiteral("color: #c62828;") : QString());
    // The label wraps, so a longer or cleared text changes the height the sheet needs.
    adjustSize();
}

void ApiKeySheet::setWorking(bool working)
{
    // Cancel is not in this list, so the sheet can be closed while work runs; offMainThread() then
    // drops the answer.
    for (QWidget *widget : std::initializer_list<QWidget *>{
             m_chooseButton, m_importButton, m_forgetButton, m_testButton, m_saveButton})
        widget->setEnabled(!working);
    // The loop has just enabled Import and Remove regardless of the key source; this disables them
    // again where they do not apply.
    if (!working)
        showKeySource();
}
