#pragma once

#include "job/StatusWords.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class DropDMGConfigurations;
class JobWindows;
class LaunchProbes;
class MainWinController;
class ScriptingService;

// The application object: the two halves of launch, the application's status word, the items it
// is asked to open, and the application-level commands of the menus. Its job windows and the
// context the jobs read live in JobWindows.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    static const QString loadingStatus; // "loading"
    static constexpr const QString &readyStatus = StatusWords::ready;
    static constexpr const QString &interactingStatus = StatusWords::interacting;

    // How the Alt key is sampled at launch; tests inject their own.
    using ModifierQuery = std::function<Qt::KeyboardModifiers()>;

    // Registers the application settings in defaults (once per process) before anything else.
    explicit AppDelegate(Defaults &defaults, ModifierQuery modifiers = {},
        const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~AppDelegate() override;

    // The first half starts listing the identities in the background, finds altool and starts
    // reading its version in the background, and says "loading"; the second shows the first
    // windows at once (without altool: an alert, then quit). The launch ends when both probes have
    // answered: the values go to the jobs, the application is "ready", launchFinished() is emitted
    // and the scripts' calls that waited are answered.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    QString statusString() const { return m_statusString; }
    // Sets the word when it is present and differs; nothing else.
    void changeStatus(const std::optional<QString> &status);

    // Items opened with the application: the openable ones are kept; while loading they are
    // added to droppedURLs, afterwards they open at once.
    void openFiles(const QStringList &paths);
    std::optional<QList<QUrl>> droppedURLs() const { return m_droppedURLs; }
    // A later launch of the application handed over its items: without items it opens a new
    // window, otherwise the items open as openFiles() opens them.
    void launchedAgain(const QStringList &paths);
    // One window per item, titled after it and showing it; answers the new controllers in order.
    QList<MainWinController *> loadDroppedURLs(const QList<QUrl> &urls);

    // Whether a user notification shows while the application is in front.
    static bool shouldPresentNotification(const QVariantMap &userInfo);
    static const QString showWhenActiveKey; // "userInfoShowWhenActiveKey"

    JobWindows &windows() const { return *m_windows; }
    // The scripting objects of this application (served on the bus by SingleInstance).
    ScriptingService &scripting() const { return *m_scripting; }
    // Without windows: documents are windowless, nothing is shown, and a launch that cannot go
    // on says why on standard error and quits instead of showing an alert.
    void setHeadless(bool headless);
    bool isHeadless() const { return m_headless; }
    DropDMGConfigurations &dropDMG() const { return *m_dropDMG; }

    void doShowAboutPanel();
    void doResetDocumentDefaults();

signals:
    void statusStringChanged(const QString &status);
    // The second half of launch has ended and the first windows are showing.
    void launchFinished();
    // The application is to quit (no altool, or the user's Quit once every window closed).
    void terminateRequested();

private:
    // The probes have answered: their values go to the jobs and the scripts' calls are answered.
    void takeProbedValues();
    // ... and the launch ends: "ready".
    void finishLaunching();
    // A relaunch offers to wait again for the submissions the ledger still has in progress.
    void offerToReattach();
    void noToolFound();
    void terminate();
    void bringToFront();

    Defaults &m_defaults;
    ModifierQuery m_modifiers;
    QDBusConnection m_bus;
    std::unique_ptr<JobWindows> m_windows;
    std::unique_ptr<DropDMGConfigurations> m_dropDMG;
    std::unique_ptr<ScriptingService> m_scripting;
    std::unique_ptr<LaunchProbes> m_probes; // goes after m_windows, which drains the background queue
    bool m_headless = false;
    std::optional<QString> m_altoolPath; // found by the first half of launch
    bool m_firstWindowsMade = false; // the second half of launch made them
    bool m_noToolFound = false; // the second half found no altool: the application quits
    QString m_statusString;
    std::optional<QList<QUrl>> m_droppedURLs;
};
