#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TavoTaskMaster;

// Finding altool at launch (through Xcode or Transporter), reading its major version, and
// looking applications up by bundle identifier: running means the bundle identifier is an owned
// name on the session bus; installed means a bundle with that CFBundleIdentifier in one of the
// application folders of the system root.
namespace ToolDiscovery {

inline const QString xcodeBundleIdentifier = QStringLiteral("com.apple.dt.Xcode");
inline const QString transporterBundleIdentifier = QStringLiteral("com.apple.TransporterApp");
inline const QString xcrunPath = QStringLiteral("/usr/bin/xcrun");
inline const QString transporterAltoolRelativePath = QStringLiteral(
    "Contents/Frameworks/ITunesServices.framework/Frameworks/ITunesSoftwareService.framework/Support/altool");
// The owner of the version probe's run.
inline const QString versionProbeOwner = QStringLiteral("0");

bool isApplicationRunning(
    const QString &bundleIdentifier, const QDBusConnection &bus = QDBusConnection::sessionBus());
// The bundle's folder (as found under the root), absent when none is installed.
std::optional<QString> installedApplication(const QString &bundleIdentifier);
// Starts the bundle's executable detached, in the background; false when that failed.
bool launchApplication(const QString &bundleIdentifier);

// Each answers the altool path on success.
std::optional<QString> checkForXcode(const QDBusConnection &bus = QDBusConnection::sessionBus());
std::optional<QString> checkForTransporter();

// Where notarytool lives in Xcode's bundle, and whether xcrun finds it there: an installed Xcode
// (13 or later) that holds it, and xcrun itself. Xcode need not be running.
inline const QString notarytoolRelativePath = QStringLiteral("Contents/Developer/usr/bin/notarytool");
bool xcodeHasNotarytool();

enum class AltoolSource { Xcode, Transporter };
// Xcode first only when preferXcodeAltool is set and Alt is not held.
QList<AltoolSource> altoolSourceOrder(bool preferXcodeAltool, bool altHeld);
// Tries the sources in that order; absent when neither supplies altool.
std::optional<QString> findAltool(
    bool preferXcodeAltool, bool altHeld, const QDBusConnection &bus = QDBusConnection::sessionBus());

// Runs "altool -h" on the shared runner with owner "0" and reads the major version; 1 when the
// run gives no text or no banner.
uint findVersionNumberOfAltool(TavoTaskMaster &taskMaster, const QString &altoolPath);

// Items the application accepts to open: the extensions "dmg", "app", "pkg", "fmplugin" and
// "plugin", compared exactly (case-sensitive).
bool isOpenableItem(const QString &path);
QStringList openableTypes();
QStringList openableItems(const QStringList &paths);

} // namespace ToolDiscovery
