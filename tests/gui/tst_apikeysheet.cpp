// The notary service menu of a job window, its API Key sheet (the .p8 file, the import into the
// keyring, Save) and what Choose... says with the Notary API.
#include "JobTestDoubles.h"
#include "PanelRecorder.h"
#include "Succeeded.h"
#include "TestJobs.h"
#include "gui/ApiKeySheet.h"
#include "gui/JobWindowWidget.h"
#include "job/CredentialStore.h"
#include "job/NotaryServices.h"
#include "job/SettingsKeys.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
const QByteArray privateKey =
    QByteArrayLiteral("-----BEGIN PRIVATE KEY-----\n"
                      "MIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQgKestraneTestKey\n"
                      "-----END PRIVATE KEY-----\n");
const QString keyID = QStringLiteral("TESTKEY123");
const QString issuer = QStringLiteral("5a7e0c21-3f4b-4d8e-9c6a-1b2d3e4f5a6b");
} // namespace

class TestApiKeySheet : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void serviceMenuWritesTheSetting();
    void chooseSaysTheTeamComesFromTheKey();
    void windowChoiceAndAutomatic();
    void importAndSave_data();
    void importAndSave();
    void anotherKeyIDHasNoStoredKey();

private:
    void chooseService(const QString &name);
    ApiKeySheet *openSheet();
    QString writeFile(const QString &name, const QByteArray &content);
    template <typename T> T *part(QWidget *parent, const char *name) const
    {
        return parent->findChild<T *>(QLatin1String(name));
    }

    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    InMemoryCredentialStore *m_store = nullptr;
    JobContext *m_job = nullptr; // the window's
    QPointer<JobWindowWidget> m_window;
};

void TestApiKeySheet::init()
{
    m_defaults = std::make_unique<TestDefaults>();
    m_context = std::make_unique<TestContext>(m_defaults->store);
    m_job = TestJobs::makeJob(*m_context).release();
    m_window = new JobWindowWidget(TestJobs::asDocument(m_job));
    m_window->show();
}

void TestApiKeySheet::cleanup()
{
    delete m_window; // releases the job
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_context.reset();
    m_defaults.reset();
}

void TestApiKeySheet::chooseService(const QString &name)
{
    auto *popup = part<QComboBox>(m_window, "notaryServicePopup");
    const int index = popup->findData(name);
    QVERIFY(index >= 0);
    popup->setCurrentIndex(index);
    emit popup->activated(index);
}

ApiKeySheet *TestApiKeySheet::openSheet()
{
    part<QPushButton>(m_window, "apiKeyButton")->click();
    ApiKeySheet *sheet = m_window->findChild<ApiKeySheet *>();
    return sheet && QTest::qWaitForWindowExposed(sheet) ? sheet : nullptr;
}

QString TestApiKeySheet::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(m_defaults->dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return file.fileName();
}

void TestApiKeySheet::serviceMenuWritesTheSetting()
{
    auto *popup = part<QComboBox>(m_window, "notaryServicePopup");
    auto *keyButton = part<QPushButton>(m_window, "apiKeyButton");
    QCOMPARE(popup->count(), 4);
    QCOMPARE(popup->currentData().toString(), QStringLiteral("automatic"));
    QVERIFY(!keyButton->isEnabled());

    chooseService(QStringLiteral("api"));
    QCOMPARE(m_defaults->store.stringValue(SettingsKeys::notaryService), QStringLiteral("api"));
    QVERIFY(keyButton->isEnabled());
    chooseService(QStringLiteral("altool"));
    QCOMPARE(m_defaults->store.stringValue(SettingsKeys::notaryService), QStringLiteral("altool"));
    QVERIFY(!keyButton->isEnabled());
}

// The popup is this window's choice (and the one new windows start with); Automatic shows the
// client it means now, and the profile button serves notarytool only.
void TestApiKeySheet::windowChoiceAndAutomatic()
{
    auto *popup = part<QComboBox>(m_window, "notaryServicePopup");
    auto *profileButton = part<QPushButton>(m_window, "notarytoolProfileButton");
    const int automatic = popup->findData(QStringLiteral("automatic"));
    QCOMPARE(popup->itemText(automatic), QStringLiteral("Automatic (altool)"));
    QVERIFY(!profileButton->isEnabled());

    m_context->setHasNotarytool(true);
    chooseService(QStringLiteral("automatic"));
    QCOMPARE(popup->itemText(automatic), QStringLiteral("Automatic (notarytool)"));
    QCOMPARE(m_job->resolvedService(), NotaryService::Notarytool);
    QVERIFY(profileButton->isEnabled());

    chooseService(QStringLiteral("api"));
    QVERIFY(!profileButton->isEnabled());
    // Another window's choice, or a script's setting, leaves this window's own choice alone.
    m_defaults->store.setValue(SettingsKeys::notaryService, QStringLiteral("altool"));
    QCOMPARE(m_job->serviceChoice(), NotaryService::Api);
    const std::unique_ptr<JobContext> other = TestJobs::makeJob(*m_context);
    QCOMPARE(other->serviceChoice(), NotaryService::Altool);

    chooseService(QStringLiteral("notarytool"));
    profileButton->click();
    auto *sheet = m_window->findChild<QDialog *>(QStringLiteral("notarytoolProfileSheet"));
    QVERIFY(sheet);
    part<QLineEdit>(sheet, "profileAppleIDField")->setText(QStringLiteral("jane@example.com"));
    part<QLineEdit>(sheet, "profileTeamIDField")->setText(QStringLiteral("ab"));
    part<QLineEdit>(sheet, "profilePasswordField")->setText(QStringLiteral("abcd-efgh-ijkl-mnop"));
    part<QPushButton>(sheet, "profileSaveButton")->click();
    // A team ID that cannot be one is refused in the sheet: nothing runs, the password stays.
    QVERIFY(part<QLabel>(sheet, "profileProblemLabel")->text().contains(QStringLiteral("team ID")));
    QVERIFY(!m_job->isBusy());
    QCOMPARE(part<QLineEdit>(sheet, "profilePasswordField")->echoMode(), QLineEdit::Password);
}

void TestApiKeySheet::chooseSaysTheTeamComesFromTheKey()
{
    PanelRecorder panels;
    panels.answerButtons({0});
    chooseService(QStringLiteral("api"));
    // Even an altool that cannot list providers leaves the button to say so.
    m_context->setAltoolVersionNumber(1);
    auto *choose = part<QPushButton>(m_window, "chooseProviderButton");
    QTRY_VERIFY(choose->isEnabled());
    choose->click();
    QTRY_COMPARE(panels.requests.size(), 1);
    QCOMPARE(panels.requests.first().title, QStringLiteral("Team Comes from the API Key"));
    QVERIFY(panels.requests.first().text.contains(
        QStringLiteral("the team is the one the API key was created for")));
}

void TestApiKeySheet::importAndSave_data()
{
    QTest::addColumn<bool>("keyring");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("imported");
    QTest::newRow("into the keyring") << true << privateKey << true;
    QTest::newRow("no keyring: the file stays") << false << privateKey << false;
    QTest::newRow("a file that is no key") << true << QByteArrayLiteral("not a key\n") << false;
}

void TestApiKeySheet::importAndSave()
{
    QFETCH(bool, keyring);
    QFETCH(QByteArray, content);
    QFETCH(bool, imported);
    m_store = new InMemoryCredentialStore(keyring);
    m_context->setCredentialStore(std::unique_ptr<CredentialStore>(m_store));
    const QString file = writeFile(QStringLiteral("AuthKey_%1.p8").arg(keyID), content);
    QVERIFY(!file.isEmpty());
    chooseService(QStringLiteral("api"));

    ApiKeySheet *sheet = openSheet();
    QVERIFY(sheet);
    part<QLineEdit>(sheet, "apiIssuerField")->setText(issuer);
    part<QLineEdit>(sheet, "apiKeyIDField")->setText(keyID);
    PanelRecorder panels;
    PanelAnswer chosen;
    chosen.urls = {QUrl::fromLocalFile(file)};
    panels.answers.append(chosen);
    part<QPushButton>(sheet, "apiKeyChooseButton")->click();
    QTRY_COMPARE(panels.requests.size(), 1);
    QCOMPARE(panels.requests.first().kind, PanelRequest::Kind::OpenPanel);
    auto *source = part<QLabel>(sheet, "apiKeySourceLabel");
    QTRY_VERIFY2(source->text().startsWith(file), qPrintable(source->text()));

    auto *import = part<QPushButton>(sheet, "apiKeyImportButton");
    QCOMPARE(import->isEnabled(), keyring);
    if (keyring) {
        import->click();
        auto *result = part<QLabel>(sheet, "apiKeyResultLabel");
        QTRY_VERIFY(import->isEnabled() || sheet->keyInKeyring());
        QTRY_VERIFY(!result->text().startsWith(QStringLiteral("Importing")));
        QCOMPARE(sheet->keyInKeyring(), imported);
        if (!imported)
            QVERIFY2(result->text().contains(QStringLiteral("does not hold a private key")),
                qPrintable(result->text()));
    }
    const QString storedName = QStringLiteral("AuthKey_%1").arg(keyID);
    QCOMPARE(m_store->contains(storedName), imported);
    if (imported)
        QCOMPARE(*m_store->read(storedName), content);

    part<QPushButton>(sheet, "apiKeySaveButton")->click();
    QTRY_VERIFY(!m_window->findChild<ApiKeySheet *>());
    const Defaults &settings = m_defaults->store;
    QCOMPARE(settings.stringValue(SettingsKeys::apiIssuerID), issuer);
    QCOMPARE(settings.stringValue(SettingsKeys::apiKeyID), keyID);
    QCOMPARE(settings.value(SettingsKeys::apiKeyFile).isValid(), !imported);
    if (!imported)
        QCOMPARE(settings.stringValue(SettingsKeys::apiKeyFile), file);
    // The settings file holds the key's name and place, never the key.
    QFile written(m_defaults->dir.filePath(QStringLiteral("defaults.plist")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(!written.readAll().contains("KestraneTestKey"));
}

// A key imported under one id is not the key of another id typed in afterwards.
void TestApiKeySheet::anotherKeyIDHasNoStoredKey()
{
    m_store = new InMemoryCredentialStore;
    m_context->setCredentialStore(std::unique_ptr<CredentialStore>(m_store));
    QVERIFY(succeeded(m_store->write(QStringLiteral("AuthKey_%1").arg(keyID), privateKey)));
    m_defaults->store.setValue(SettingsKeys::apiKeyID, keyID);
    chooseService(QStringLiteral("api"));
    ApiKeySheet *sheet = openSheet();
    QVERIFY(sheet);
    auto *keyIDField = part<QLineEdit>(sheet, "apiKeyIDField");
    auto *forget = part<QPushButton>(sheet, "apiKeyForgetButton");
    QVERIFY(sheet->keyInKeyring());
    QVERIFY(forget->isEnabled());

    keyIDField->setText(QStringLiteral("OTHERKEY99"));
    QVERIFY(!sheet->keyInKeyring());
    QVERIFY(!forget->isEnabled());
    QCOMPARE(part<QLabel>(sheet, "apiKeySourceLabel")->text(), QStringLiteral("No private key chosen yet."));
    keyIDField->setText(keyID);
    QVERIFY(sheet->keyInKeyring());

    forget->click();
    QTRY_VERIFY(!m_store->contains(QStringLiteral("AuthKey_%1").arg(keyID)));
    QTRY_VERIFY(!sheet->keyInKeyring());
}

QTEST_MAIN(TestApiKeySheet)
#include "tst_apikeysheet.moc"
