#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ApiKeySource;
class CredentialStore;
class Defaults;
class MainWinController;
class NotaryClient;
class TavoTaskMaster;
enum class NotaryService;

// What a job reads from the application, without widgets. AppDelegate owns one (of a subclass
// that implements the window-list operations); tests make their own.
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

    // A window title no other open job window has, from base ("Untitled" when absent): base, then
    // base-2 ... base-99, else base itself. The title of renaming's own window does not count.
    virtual QString uniqueWindowNameFrom(
        const std::optional<QString> &base, const MainWinController *renaming = nullptr) const = 0;
    // Drops the job from the application's list of open job windows.
    virtual void removeWindowController(MainWinController *controller) = 0;

    // --- documents and windows, as scripts see them (main thread) ---------------------------
    // A window is named by its job: a job window and its document are one controller. Without
    // windows (a context of a test, a headless run) documents have no window and the window
    // operations find nothing to act on.

    // A new job window (windowless document when there are no windows) for the program itself;
    // nullptr when this context cannot make one.
    virtual MainWinController *addedDocument() { return nullptr; }
    // Every document, front to back with tab groups opened up.
    virtual QList<MainWinController *> orderedPseudoDocuments() const { return {}; }
    // The job windows front to back, one per tab group (its showing tab).
    virtual QList<MainWinController *> orderedWindowControllers() const { return {}; }
    virtual bool hasWindow(const MainWinController *) const { return false; }
    // The window's tab group in tab order; empty when the window is not tabbed with others.
    virtual QList<MainWinController *> tabbedWindows(const MainWinController *) const { return {}; }
    // The showing tab of the window's group (the window itself when it is alone).
    virtual MainWinController *selectedTab(const MainWinController *window) const
    {
        return hasWindow(window) ? const_cast<MainWinController *>(window) : nullptr;
    }
    virtual void selectTab(MainWinController *) { }
    // Takes the window out of its group into a frame of its own; nothing for a lone window.
    virtual void removeFromTabGroup(MainWinController *) { }
    // Moves the window into member's group as tab position (0-based, clamped to the group).
    virtual void insertIntoTabGroup(MainWinController *, MainWinController *, int) { }
    // Puts the window's group at a 0-based position of the front-to-back order.
    virtual void moveWindowToPosition(MainWinController *, int) { }
    // Orders the window's group directly in front of other's.
    virtual void orderWindowAbove(MainWinController *, MainWinController *) { }
    // The frame in screen points, left/top origin; absent without a window.
    virtual std::optional<QRect> windowFrame(const MainWinController *) const { return std::nullopt; }
    virtual void setWindowFrame(MainWinController *, const QRect &) { }
    virtual void bringAllWindowsToFront() { }
    // A script's close: through the window's close (a busy job asks first); a windowless
    // document ends its running job as Close does.
    virtual void closeDocument(MainWinController *) { }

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
    std::unique_ptr<CredentialStore> m_credentialStore;
    std::shared_ptr<const ApiKeySource> m_apiKeySource;
    std::unique_ptr<TavoTaskMaster> m_taskMaster;
    std::unique_ptr<TavoTaskMaster> m_uploadTaskMaster;
};
