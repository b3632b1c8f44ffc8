/*
 * Finds applications by their bundle identifier on disk or on the session bus, and builds the
 * search for altool on that. findAltool takes the order from altoolSourceOrder, asks one source
 * after the other and stops at the first path. Asking Xcode may start it, while asking Transporter
 * only looks at files. The last functions filter paths by extension and do not touch the disk.
 */
#include "job/ToolDiscovery.h"

#include "platform/Bundle.h"
#include "platform/SystemRoot.h"
#include "tasks/AltoolCommands.h"
#include "tasks/TavoTaskMaster.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace ToolDiscovery {
namespace {

// Written without the dot, as QFileInfo::suffix() gives them; isOpenableItem and openableTypes
// share this list and so cannot disagree.
const QStringList openableExtensions{QStringLiteral("dmg"), QStringLiteral("app"), QStringLiteral("pkg"),
    QStringLiteral("fmplugin"), QStringLiteral("plugin")};

std::optional<QString> sourceAltool(AltoolSource source, const QDBusConnection &bus)
{
    return source == AltoolSource::Xcode ? checkForXcode(bus) : checkForTransporter();
}

} // namespace

bool isApplicationRunning(const QString &bundleIdentifier, const QDBusConnection &bus)
{
    // Without a session bus nothing counts as running, and checkForXcode then goes on to try a
    // launch.
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(bundleIdentifier);
    return registered.isValid() && registered.value();
}

// The first match wins, by folder order and then by name, when several copies are installed. Only
// direct children of the folders are looked at, and a folder that does not open as a bundle is
// passed over.
std::optional<QString> installedApplication(const QString &bundleIdentifier)
{
    for (const QString &folder : SystemRoot::applicationFolders()) {
        const QFileInfoList bundles =
            QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &bundle : bundles) {
            const Result<Bundle> candidate = Bundle::open(bundle.filePath());
            if (candidate && candidate->identifier() == bundleIdentifier)
                return bundle.filePath();
        }
    }
    return std::nullopt;
}

bool launchApplication(const QString &bundleIdentifier)
{
    const std::optional<QString> bundle = installedApplication(bundleIdentifier);
    if (!bundle)
        return false;
    const Result<Bundle> opened = Bundle::open(*bundle);
    const std::optional<QString> executable = opened ? opened->executablePath() : std::nullopt;
    if (!executable)
        return false;
    // The application runs on its own: it must not hold our standard streams (a caller reading
    // them to their end would wait for it).
    QProcess process;
    process.setProgram(*executable);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // True means the process was started, not that the application already owns its name on the
    // bus.
    return process.startDetached();
}

std::optional<QString> checkForXcode(const QDBusConnection &bus)
{
    // The launch is tried only when the name is not owned, so a running Xcode is not started
    // again.
    if (!isApplicationRunning(xcodeBundleIdentifier, bus) && !launchApplication(xcodeBundleIdentifier))
        return std::nullopt;
    return xcrunPath;
}

bool xcodeHasNotarytool()
{
    const std::optional<QString> xcode = installedApplication(xcodeBundleIdentifier);
    if (!xcode)
        return false;
    const QFileInfo tool(QDir(*xcode).filePath(notarytoolRelativePath));
    // xcrun's path has to be resolved under the system root here; the bundle's path already comes
    // from there.
    const QFileInfo xcrun(SystemRoot::resolve(xcrunPath));
    return tool.isFile() && tool.isExecutable() && xcrun.isFile() && xcrun.isExecutable();
}

std::optional<QString> checkForTransporter()
{
    const std::optional<QString> bundle = installedApplication(transporterBundleIdentifier);
    if (!bundle)
        return std::nullopt;
    const QString altool = QDir(*bundle).filePath(transporterAltoolRelativePath);
    if (!QFileInfo::exists(altool))
        return std::nullopt;
    return altool;
}

QList<AltoolSource> altoolSourceOrder(bool preferXcodeAltool, bool altHeld)
{
    // Alt only takes the preference away: with the preference off, holding it still leaves
    // Transporter first.
    if (preferXcodeAltool && !altHeld)
        return {AltoolSource::Xcode, AltoolSource::Transporter};
    return {AltoolSource::Transporter, AltoolSource::Xcode};
}

std::optional<QString> findAltool(bool preferXcodeAltool, bool altHeld, const QDBusConnection &bus)
{
    // The second source is asked only when the first fails, so Xcode is not launched if
    // Transporter comes first and has altool.
    for (const AltoolSource source : altoolSourceOrder(preferXcodeAltool, altHeld)) {
        if (std::optional<QString> path = sourceAltool(source, bus))
            return path;
    }
    return std::nullopt;
}

uint findVersionNumberOfAltool(TavoTaskMaster &taskMaster, const QString &altoolPath)
{
    return AltoolCommands::majorVersion(
        taskMaster.runAltoolAt(altoolPath, AltoolCommands::version(), versionProbeOwner));
}

bool isOpenableItem(const QString &path)
{
    QString name = path;
    // A folder named on the command line often carries a trailing slash ("My App.app/").
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    // Only the last extension counts: "Tool 1.2.dmg" passes, "Tool.dmg.zip" and "Tool.DMG" do not.
    return openableExtensions.contains(QFileInfo(name).suffix(), Qt::CaseSensitive);
}

QStringList openableTypes()
{
    return openableExtensions;
}

// Order, duplicates and trailing slashes stay as they were given.
QStringList openableItems(const QStringList &paths)
{
    QStringList kept;
    for (const QString &path : paths) {
        if (isOpenableItem(path))
            kept.append(path);
    }
    return kept;
}

} // namespace ToolDiscovery
