#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/QuitOnSignal.h"
#include "app/Screenshot.h"
#include "app/SessionBusWatch.h"
#include "app/SingleInstance.h"
#include "gui/ApplicationInfo.h"
#include "gui/JobWindows.h"
#include "job/KeychainCredentialStore.h"
#include "platform/Defaults.h"
#include "platform/LogCategories.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QTimer>

#include <optional>

namespace {
void quitWith(bool success)
{
    QCoreApplication::exit(success ? 0 : 1);
}

// A later launch: the running instance takes the items (none: it opens a new window).
int handOver(const SingleInstance &instance, const QStringList &items)
{
    const Result<void> sent = instance.sendToRunningInstance(items);
    if (sent)
        return 0;
    qCCritical(appLog, "Kestrane is running but did not take the items: %s", qPrintable(sent.error()));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    CommandLine commandLine;
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    if (const std::optional<int> status = commandLine.answerWithoutDisplay(arguments))
        return *status;

    // Without windows no display is needed: chosen before the application object picks a platform.
    if (CommandLine::wantsHeadless(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrane"));
    QApplication::setApplicationVersion(ApplicationInfo::shortVersion());
    QApplication::setOrganizationDomain(QStringLiteral("kestrane.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrane.Kestrane"));
    commandLine.process(application);
    const QStringList items = commandLine.existingItems();
    if (commandLine.namedItems() && items.isEmpty())
        return 1;

    // Without windows the session bus is the only way in: no bus, no point in running.
    SessionBusWatch busWatch(QDBusConnection::sessionBus());
    if (commandLine.isHeadless() && !busWatch.watch()) {
        qCCritical(appLog,
            "Kestrane: no session bus to serve scripts on (%s); a headless Kestrane is reached "
            "only through it.",
            qPrintable(QDBusConnection::sessionBus().lastError().message()));
        return 1;
    }

    // A later launch only hands its items over: it asks the bus before anything of the
    // application is built.
    SingleInstance instance;
    if (instance.isRunningElsewhere())
        return handOver(instance, items);
    AppDelegate delegate(Defaults::standard());
    delegate.setHeadless(commandLine.isHeadless());
    // Another instance may have claimed the name meanwhile.
    if (instance.claim(delegate.scripting()) == SingleInstance::Role::Secondary)
        return handOver(instance, items);

    delegate.windows().setQuitsWithLastWindow(!delegate.isHeadless());
    // Imported API keys live in the desktop's keyring (tests give their application one in memory).
    delegate.windows().context().setCredentialStore(
        std::make_unique<KeychainCredentialStore>(QStringLiteral("org.kestrane.Kestrane")));
    // Without windows SIGTERM ends the running jobs as Close does before quitting.
    std::optional<QuitOnSignal> termination;
    if (delegate.isHeadless()) {
        termination.emplace();
        QObject::connect(
            &*termination, &QuitOnSignal::quitRequested, &delegate.windows(), &JobWindows::doQuit);
        // Nobody can reach it any more: its jobs end as quitting ends them, and it goes.
        QObject::connect(&busWatch, &SessionBusWatch::lost, &delegate.windows(), [&delegate] {
            qCritical("Kestrane: the session bus has gone; ending the running jobs and quitting.");
            delegate.windows().doQuit();
        });
    }
    QObject::connect(&delegate, &AppDelegate::terminateRequested, &application, &QCoreApplication::quit,
        Qt::QueuedConnection);
    if (const std::optional<QString> screenshot = commandLine.screenshotFile()) {
        QObject::connect(&delegate, &AppDelegate::launchFinished, &delegate, [&delegate, path = *screenshot] {
            Screenshot::saveFrontmostWindow(delegate.windows(), path, quitWith);
        });
    }

    delegate.applicationWillFinishLaunching();
    // Looked up in the icon theme (milliseconds) while the launch's probes run; before any window.
    QApplication::setWindowIcon(ApplicationInfo::applicationIcon());
    if (!items.isEmpty())
        delegate.openFiles(items);
    // As the platform does: the second half runs once the event loop turns.
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return application.exec();
}
