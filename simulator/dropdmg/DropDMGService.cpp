/*
 * Answers D-Bus calls that list configurations or build a disk image, with replies sent from a
 * timer rather than from the slots' return values. Each slot hands replyLater() a function that
 * builds the answer; the function runs when the delay is over, so it sees the files and the
 * scenario as they are then. A file system watcher runs alongside and turns changes in the
 * configuration folder into a signal.
 */
#include "DropDMGService.h"

#include "DiskImage.h"
#include "DropDMGConfiguration.h"
#include "Scenario.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace {

constexpr double MillisecondsPerSecond = 1000.0;
const QString errorPrefix = QStringLiteral("com.c_command.DropDMG.Error.");

QDBusMessage errorReply(const QDBusMessage &call, const QString &name, const QString &text)
{
    return call.createErrorReply(errorPrefix + name, text);
}

// The answer of a scenario that makes DropDMG report something that is not a new image: a path
// where nothing exists, or an existing folder (the item's own folder).
QString notAnImage(DropDMGResult result, const QFileInfo &item)
{
    // Folder names something that exists but is no image; the path built below is meant to lead
    // nowhere.
    if (result == DropDMGResult::Folder)
        return item.absolutePath();
    return item.absolutePath() + QStringLiteral("/") + item.completeBaseName()
        + QStringLiteral(" (missing).dmg");
}

QDBusMessage createImage(const QDBusMessage &call, const QString &path, const QString &configurationName)
{
    const QFileInfo item(path);
    // A relative path would resolve against this process's working directory, not the caller's, so
    // it is refused. A dangling link fails exists() but is still accepted as an item.
    if (!item.isAbsolute() || (!item.exists() && !item.isSymLink()))
        return errorReply(call, QStringLiteral("FileNotFound"),
            QStringLiteral("The file \u201c%1\u201d could not be found.").arg(path));
    const Result<DropDMGConfiguration> configuration = DropDMGConfiguration::load(configurationName);
    if (!configuration)
        return errorReply(call,
            DropDMGConfiguration::names().contains(configurationName) ? QStringLiteral("InvalidConfiguration")
                                                                      : QStringLiteral("NoSuchConfiguration"),
            configuration.error());
    // The scenario is applied only after the path and configuration have passed, so a bad request
    // gets its own error even when creation is set to fail.
    const Scenario scenario = Scenario::current();
    if (scenario.dropdmgFailCreate)
        return errorReply(call, QStringLiteral("CreateFailed"),
            QStringLiteral("DropDMG could not create the disk image of \u201c%1\u201d.")
                .arg(item.fileName()));
    if (scenario.dropdmgCreateResult != DropDMGResult::Image)
        return call.createReply(notAnImage(scenario.dropdmgCreateResult, item));
    const Result<DiskImage> image =
        DiskImage::fromSource(item.absoluteFilePath(), item.completeBaseName(), configuration->format);
    if (!image)
        return errorReply(call, QStringLiteral("CreateFailed"), image.error());
    // The free name is chosen after the image is built, just before writing, which keeps the gap
    // short in which another file could take it.
    const QString imagePath = configuration->imagePathFor(item.absoluteFilePath());
    QString error;
    if (!QDir().mkpath(QFileInfo(imagePath).absolutePath()) || !image->write(imagePath, &error))
        return errorReply(call, QStringLiteral("CreateFailed"),
            error.isEmpty() ? QStringLiteral("cannot create %1").arg(imagePath) : error);
    return call.createReply(imagePath);
}

} // namespace

DropDMGService::DropDMGService(QObject *parent)
    : QObject(parent)
{
    watchConfigurations();
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        // The watch list is rebuilt before the signal goes out, so files just added or replaced
        // are already watched when clients react.
        watchConfigurations();
        emit ConfigurationsChanged();
    });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        watchConfigurations();
        emit ConfigurationsChanged();
    });
}

QStringList DropDMGService::ConfigurationNames()
{
    // The delay is read now, but the names are listed only when the reply is made.
    replyLater(Scenario::current().dropdmgNamesDelaySeconds,
        [](const QDBusMessage &call) { return call.createReply(DropDMGConfiguration::names()); });
    return {};
}

QString DropDMGService::CreateFrom(const QString &path, const QString &configuration)
{
    replyLater(Scenario::current().dropdmgCreateDelaySeconds,
        [path, configuration](const QDBusMessage &call) { return createImage(call, path, configuration); });
    // This value never reaches the caller, because replyLater() has marked the reply as delayed.
    return {};
}

void DropDMGService::replyLater(
    double delaySeconds, std::function<QDBusMessage(const QDBusMessage &call)> answer)
{
    setDelayedReply(true);
    // The message and connection belong to the call being handled and are available only during
    // it, so both are copied for the timer.
    const QDBusMessage call = message();
    const QDBusConnection bus = connection();
    // An unusable scenario is answered at once, without any delay.
    const Result<Scenario> scenario = Scenario::inForce();
    if (!scenario) {
        bus.send(errorReply(call, QStringLiteral("ScenarioMalformed"), Scenario::unusable(scenario.error())));
        return;
    }
    // Seconds become whole milliseconds: 1.5 gives 1500, and a negative delay becomes 0. Even 0
    // goes through the event loop. Having this object as context drops the pending reply if the
    // service is destroyed first.
    QTimer::singleShot(qMax(0, int(delaySeconds * MillisecondsPerSecond)), this,
        [bus, call, answer] { QDBusConnection(bus).send(answer(call)); });
}

// The folder is made when missing, as the application does on first launch, so that adding the
// first configuration is seen too. Files are watched for edits of a configuration's contents.
void DropDMGService::watchConfigurations()
{
    const QString folder = DropDMGConfiguration::folder();
    QDir().mkpath(folder);
    if (!m_watcher.directories().contains(folder))
        m_watcher.addPath(folder);
    // The watcher stops following a file that is removed or replaced, as many editors do on
    // saving, so the whole file list is renewed each time. The test avoids passing removePaths an
    // empty list.
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    for (const QString &name : DropDMGConfiguration::names())
        m_watcher.addPath(folder + QLatin1Char('/') + name + QStringLiteral(".plist"));
}
