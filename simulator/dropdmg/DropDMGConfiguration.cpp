/*
 * Finds saved configurations as property lists in one folder, turns a chosen one into a
 * destination and format, and works out where an image should be written. Loading goes through the
 * list of names first, then reads the file and replaces defaults only where the file has a value.
 * Nothing is cached: the folder is read again on each call, so edits count from the next one.
 */
#include "DropDMGConfiguration.h"

#include "platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString plistSuffix = QStringLiteral(".plist");

QString dataHome()
{
    // An unset variable and an empty one are treated alike, and both fall back to the home folder.
    const QString fromEnvironment = qEnvironmentVariable("XDG_DATA_HOME");
    return fromEnvironment.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : fromEnvironment;
}

} // namespace

QString DropDMGConfiguration::folder()
{
    return dataHome() + QStringLiteral("/DropDMG/Configurations");
}

QStringList DropDMGConfiguration::names()
{
    QStringList names;
    const QStringList files = QDir(folder()).entryList({QStringLiteral("*.plist")}, QDir::Files, QDir::Name);
    // Chopping the suffix turns "Release.plist" into "Release"; load() adds it back to form the
    // path.
    for (const QString &file : files)
        names.append(file.chopped(plistSuffix.size()));
    return names;
}

Result<DropDMGConfiguration> DropDMGConfiguration::load(const QString &name)
{
    using Failure = Result<DropDMGConfiguration>;
    // Only a listed name is opened, so a name cannot reach outside the folder.
    if (!names().contains(name))
        return Failure::failure(QStringLiteral("There is no configuration named \u201c%1\u201d.").arg(name));
    const Result<PropertyList> plist =
        PropertyList::readFile(folder() + QLatin1Char('/') + name + plistSuffix);
    if (!plist || !plist->isDictionary())
        return Failure::failure(
            QStringLiteral("The configuration \u201c%1\u201d could not be read.").arg(name));
    DropDMGConfiguration configuration;
    configuration.name = name;
    // A missing key gives an empty string here, which keeps the default destination just as
    // "source" does. Any other unknown word is an error.
    const QString destination = plist->value(QStringLiteral("Destination")).toString();
    if (destination == QLatin1String("desktop"))
        configuration.destination = Destination::Desktop;
    else if (!destination.isEmpty() && destination != QLatin1String("source"))
        return Failure::failure(
            QStringLiteral("The configuration \u201c%1\u201d has an unknown destination \u201c%2\u201d.")
                .arg(name, destination));
    const QString format = plist->value(QStringLiteral("Format")).toString();
    if (!format.isEmpty())
        configuration.format = format;
    return configuration;
}

QString DropDMGConfiguration::imagePathFor(const QString &item) const
{
    const QFileInfo info(item);
    const QString folder = destination == Destination::Desktop ? QDir::homePath() + QStringLiteral("/Desktop")
                                                               : info.absolutePath();
    // Only the last extension is dropped, so "Tool 1.2.app" gives "Tool 1.2".
    const QString base = info.completeBaseName();
    QString candidate = QStringLiteral("%1/%2.dmg").arg(folder, base);
    // exists() follows links and is false for a dangling one, hence the extra link test. With
    // "App.dmg" and "App 2.dmg" taken, the loop settles on "App 3.dmg".
    for (int number = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++number)
        candidate = QStringLiteral("%1/%2 %3.dmg").arg(folder, base).arg(number);
    return candidate;
}
