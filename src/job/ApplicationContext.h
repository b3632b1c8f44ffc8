#pragma once

#include "job/DocumentList.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class ApiKeySource;
class CredentialStore;
class Defaults;
class NotaryClient;
class TavoTaskMaster;
enum class NotaryService;

// What a job reads from the application, without widgets: identities, tools, runners, DropDMG
// names, secrets, and the document list. The window registry (JobWindows) owns the application's
// and gives it its list; tests make their own.
class ApplicationContext : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList identities READ identities WRITE setIdentities NOTIFY identitiesChanged)
    Q_PROPERTY(QStringList installerIdentities READ installerIdentities WRITE setInstallerIdentities NOTIFY
            installerIdentitiesChanged)
    Q_PROPERTY(QString altoolPath READ altoolPath WRITE setAltoolPath NOTIFY altoolPathChanged)
    Q_PROPERTY(uint altoolVersionNumber READ altoolVersionNumber WRITE setAltoolVersionNumber NOTIFY
            altoolVersionNumberChanged)
    Q_PROPERTY(QStringList dropDMGConfigNames READ dropDMGConfigNames NOTIFY dropDMGConfigNamesChanged)
    Q_PROPERTY(bool hasDropDMG READ hasDropDMG NOTIFY hasDropDMGChanged)

public:
    // The defaults store must outlive the context.
    explicit ApplicationContext(Defaults &defaults, QObject *parent = nullptr);
    ~ApplicationContext() override;

    Defaults &defaults() const { return m_defaults; }

    QStringList identities() const { return m_identities; }
    void setIdentities(const QStringList &identities);
    QStringList installerIdentities() const { return m_installerIdentities; }
    void setInstallerIdentities(const QStringList &identities);

    // "/usr/bin/xcrun" or Transporter's altool; empty until a source was found.
    QString altoolPath() const { return m_altoolPath; }
    void setAltoolPath(const QString &path);
    // Major version of altool; 1 when it could not be read.
    uint altoolVersionNumber() const { return m_altoolVersionNumber; }
    void setAltoolVersionNumber(uint version);
    // While the application still lists the identities and reads altool's version (in the
    // background, at launch): jobs start no run, and scripts' calls wait. False unless set.
    bool isLaunching() const { return m_launching; }
    void setLaunching(bool launching);

    // Whether xcrun finds notarytool in the active Xcode (looked for at launch).
    bool hasNotarytool() const { return m_hasNotarytool; }
    void setHasNotarytool(bool found) { m_hasNotarytool = found; }

    // Where imported secrets live: the desktop's keyring in the application (set by AppDelegate),
    // an unavailable store until then. The store must be replaced only while no job reads it.
    CredentialStore &credentialStore() const { return *m_credentialStore; }
    void setCredentialStore(std::unique_ptr<CredentialStore> store);
    // How the notary clients read an API key's private key (its file, or the store). Any thread.
    // One source for the context's lifetime, shared by the clients that read keys.
    const std::shared_ptr<const ApiKeySource> &apiKeySource() const { return m_apiKeySource; }
    // A new client for the service; the altool client where the service has none of its own.
    virtual std::unique_ptr<NotaryClient> makeNotaryClient(NotaryService service);

    // The two shared runners, made with the context; createTaskMasters() makes any that is missing.
    void createTaskMasters();
    bool hasTaskMasters() const { return m_taskMaster != nullptr; }
    TavoTaskMaster &taskMaster() const;
    TavoTaskMaster &uploadTaskMaster() const;

    // The configuration names shown in every window's DropDMG menu, or one placeholder entry.
    QStringList dropDMGConfigNames() const { return m_dropDMGConfigNames; }
    bool hasDropDMG() const { return m_hasDropDMG; }
    // An equal list is left in place and announces nothing, so windows keep their choice.
    void setDropDMGConfigNames(const QStringList &names, bool hasDropDMG);

    // The open documents and their windows. Until the window registry sets its own, a list that
    // has no documents and names every window by its base alone.
    DocumentList &documents() const { return *m_documents; }
    // The list must outlive the context, or be replaced before it goes; nullptr restores the empty one.
    void setDocuments(DocumentList *documents);

signals:
    void identitiesChanged();
    void installerIdentitiesChanged();
    void altoolPathChanged();
    void altoolVersionNumberChanged();
    void launchingChanged();
    void dropDMGConfigNamesChanged();
    void hasDropDMGChanged();
    // A document or window came, went, or changed place.
    void windowListChanged();

private:
    Defaults &m_defaults;
    QStringList m_identities;
    QStringList m_installerIdentities;
    QString m_altoolPath;
    uint m_altoolVersionNumber = 1;
    bool m_launching = false;
    QStringList m_dropDMGConfigNames;
    bool m_hasDropDMG = false;
    std::atomic<bool> m_hasNotarytool{false};
    std::unique_ptr<CredentialStore> m_credentialStore;
    std::shared_ptr<const ApiKeySource> m_apiKeySource;
    std::unique_ptr<TavoTaskMaster> m_taskMaster;
    std::unique_ptr<TavoTaskMaster> m_uploadTaskMaster;
    DocumentList *m_documents;
};
