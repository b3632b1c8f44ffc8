#include "app/AppDelegate.h"
#include "app/Screenshot.h"
#include "app/SingleInstance.h"
#include "gui/ApplicationInfo.h"
#include "gui/JobWindows.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

// clang-format off
const char *const description =
    "Signs, notarizes and staples Mac products: applications, plug-ins, installer packages and disk images.\n"
    "\n"
    "Kestrane runs Apple's command-line tools (xcrun, altool, stapler, codesign and the others) and needs Xcode or Transporter.\n"
    "It finds the tools and the Applications folders under the system root named by the environment variable KESTRANE_SYSTEM_ROOT (\"/\" when it is not set).\n"
    "Apple's tools do not exist on Linux: point KESTRANE_SYSTEM_ROOT at a root with the simulator that comes with Kestrane's sources installed (the sim-root build target), or use `make run`, which does that for you.\n"
    "\n"
    "A later launch hands its items to the Kestrane already running; without items it opens a new window there.";
// clang-format on

void quitWith(bool success)
{
    QCoreApplication::exit(success ? 0 : 1);
}

// The items that exist; each missing one is named on standard error.
QStringList existingItems(const QStringList &paths)
{
    QStringList found;
    for (const QString &path : paths) {
        if (QFileInfo::exists(path))
            found.append(path);
        else
            std::fprintf(stderr, "kestrane: %s: no such file or folder\n", qUtf8Printable(path));
    }
    return found;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrane"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrane.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrane.Kestrane"));

    QApplication::setApplicationVersion(ApplicationInfo::shortVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
        QStringLiteral("Save a picture of the first window to FILE, then quit."), QStringLiteral("FILE"));
    parser.addOption(screenshot);
    parser.addPositionalArgument(QStringLiteral("items"),
        QStringLiteral("Applications, plug-ins, packages or disk images to open."),
        QStringLiteral("[ITEM...]"));
    parser.process(application);
    const QStringList named = SingleInstance::absolutePaths(parser.positionalArguments());
    const QStringList items = existingItems(named);
    if (!named.isEmpty() && items.isEmpty())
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
