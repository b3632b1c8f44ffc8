#include "app/AppDelegate.h"
#include "app/QuitOnSignal.h"
#include "app/Screenshot.h"
#include "app/SingleInstance.h"
#include "gui/JobWindows.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <optional>

namespace {
void quitWith(bool success)
{
    QCoreApplication::exit(success ? 0 : 1);
}

const char *const headlessOption = "--headless";

// Without windows no display is needed: read before the application object picks a platform.
bool wantsHeadless(int argc, char *argv[])
{
    for (int index = 1; index < argc; ++index) {
        if (qstrcmp(argv[index], headlessOption) == 0)
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    if (wantsHeadless(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
    const QCommandLineOption headless(QString::fromLatin1(headlessOption + 2),
        QStringLiteral("Run without windows and without a display; scripts drive everything "
                       "(kestranectl). Quits on Quit() or SIGTERM."));
    parser.addOption(headless);
    parser.addPositionalArgument(QStringLiteral("items"),
        QStringLiteral("Applications, plug-ins, packages or disk images to open."),
        QStringLiteral("[ITEM...]"));
    parser.process(application);
    const QStringList items = SingleInstance::absolutePaths(parser.positionalArguments());

    AppDelegate delegate(Defaults::standard());
    delegate.setHeadless(parser.isSet(headless));
    SingleInstance instance;
    if (instance.claim(delegate.scripting()) == SingleInstance::Role::Secondary) {
        QString error;
        if (instance.sendToRunningInstance(items, &error))
            return 0;
        qCritical("Kestrane is running but did not take the items: %s", qPrintable(error));
        return 1;
    }

    // Without windows SIGTERM ends the running jobs as Close does before quitting.
    std::optional<QuitOnSignal> termination;
    if (delegate.isHeadless()) {
        termination.emplace();
        QObject::connect(
            &*termination, &QuitOnSignal::quitRequested, &delegate.windows(), &JobWindows::doQuit);
    }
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
