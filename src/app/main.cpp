#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/Screenshot.h"
#include "app/SingleInstance.h"
#include "gui/ApplicationInfo.h"
#include "gui/JobWindows.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QTimer>

namespace {
void quitWith(bool success)
{
    QCoreApplication::exit(success ? 0 : 1);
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

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrane"));
    QApplication::setApplicationVersion(ApplicationInfo::shortVersion());
    QApplication::setOrganizationDomain(QStringLiteral("kestrane.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrane.Kestrane"));
    commandLine.process(application);
    const QStringList items = commandLine.existingItems();
    if (commandLine.namedItems() && items.isEmpty())
        return 1;

    SingleInstance instance;
    if (instance.claim() == SingleInstance::Role::Secondary) {
        QString error;
        if (instance.sendToRunningInstance(items, &error))
            return 0;
        qCritical("Kestrane is running but did not take the items: %s", qPrintable(error));
        return 1;
    }

    AppDelegate delegate(Defaults::standard());
    delegate.windows().setQuitsWithLastWindow(true);
    QObject::connect(&instance, &SingleInstance::openFilesRequested, &delegate, &AppDelegate::launchedAgain);
    QObject::connect(&delegate, &AppDelegate::terminateRequested, &application, &QCoreApplication::quit,
        Qt::QueuedConnection);
    if (const std::optional<QString> screenshot = commandLine.screenshotFile()) {
        QObject::connect(&delegate, &AppDelegate::launchFinished, &delegate, [&delegate, path = *screenshot] {
            Screenshot::saveFrontmostWindow(delegate.windows(), path, quitWith);
        });
    }

    delegate.applicationWillFinishLaunching();
    if (!items.isEmpty())
        delegate.openFiles(items);
    // As the platform does: the second half runs once the event loop turns.
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return application.exec();
}
