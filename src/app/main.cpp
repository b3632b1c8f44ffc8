#include "app/AppDelegate.h"
#include "app/Screenshot.h"
#include "app/SingleInstance.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

namespace {
void quitWith(bool success)
{
    QCoreApplication::exit(success ? 0 : 1);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrane"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrane.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrane.Kestrane"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Signs, notarizes and staples Mac products."));
    parser.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
        QStringLiteral("Save a picture of the first window to FILE, then quit."), QStringLiteral("FILE"));
    parser.addOption(screenshot);
    parser.addPositionalArgument(QStringLiteral("items"),
        QStringLiteral("Applications, plug-ins, packages or disk images to open."),
        QStringLiteral("[ITEM...]"));
    parser.process(application);
    const QStringList items = SingleInstance::absolutePaths(parser.positionalArguments());

    SingleInstance instance;
    if (instance.claim() == SingleInstance::Role::Secondary) {
        QString error;
        if (instance.sendToRunningInstance(items, &error))
            return 0;
        qCritical("Kestrane is running but did not take the items: %s", qPrintable(error));
        return 1;
    }

    AppDelegate delegate(Defaults::standard());
    QObject::connect(&instance, &SingleInstance::openFilesRequested, &delegate, &AppDelegate::openFiles);
    QObject::connect(&delegate, &AppDelegate::terminateRequested, &application, &QCoreApplication::quit,
        Qt::QueuedConnection);
    if (parser.isSet(screenshot)) {
        QObject::connect(
            &delegate, &AppDelegate::launchFinished, &delegate, [&delegate, &parser, &screenshot] {
                Screenshot::saveFrontmostWindow(delegate.windows(), parser.value(screenshot), quitWith);
            });
    }

    delegate.applicationWillFinishLaunching();
    if (!items.isEmpty())
        delegate.openFiles(items);
    // As the platform does: the second half runs once the event loop turns.
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return application.exec();
}
