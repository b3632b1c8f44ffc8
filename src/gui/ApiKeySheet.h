#pragma once

#include <QDialog>
#include <QString>

class ApplicationContext;
class QLabel;
class QLineEdit;
class QPushButton;

// The App Store Connect API key the Notary API is used with: issuer id, key id and the private
// key, which stays in its .p8 file (read at each use) or is imported into the keyring where one
// answers. Save writes the settings; Test asks the service with what the sheet shows. The key's
// content never shows here and never goes into the settings.
class ApiKeySheet final : public QDialog {
    Q_OBJECT

public:
    // The context must outlive the sheet.
    explicit ApiKeySheet(ApplicationContext &context, QWidget *parent = nullptr);

    // The private key as the sheet has it now: a file, or the keyring's entry of the key id.
    QString keyFile() const { return m_keyFile; }
    bool keyInKeyring() const;

private:
    void chooseKeyFile();
    void importKey();
    void forgetKey();
    void testCredentials();
    void save();
    void showKeySource();
    void showResult(const QString &text, bool failed);
    void setWorking(bool working);

    ApplicationContext &m_context;
    QLineEdit *m_issuerField;
    QLineEdit *m_keyIDField;
    QLabel *m_keySource;
    QPushButton *m_chooseButton;
    QPushButton *m_importButton;
    QPushButton *m_forgetButton;
    QPushButton *m_testButton;
    QPushButton *m_saveButton;
    QLabel *m_result;
    QString m_keyFile;
    // The key id whose keyring entry holds the key (imported, or named by settings without a
    // file); empty when none does. Another key id typed in has no entry of its own.
    QString m_importedKeyID;
    bool m_keyringAvailable = false; // asked once: the answer takes a few bus calls
};
