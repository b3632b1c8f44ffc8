/*
 * Looks up DropDMG's configuration names and hands them to the application context. Both sources,
 * the folder of property lists and the peer on the bus, deliver a Result to applyNames, which
 * drops empty names, sorts the rest or puts a placeholder in their place. After startListening, a
 * change signal passes the sender check, starts the coalescing timer and ends in one bus query
 * when the timer fires. The query blocks the calling thread until an answer or the time-out.
 */
#include "job/DropDMGConfigurations.h"

#include "job/ApplicationContext.h"
#include "job/ToolDiscovery.h"
#include "platform/LogCategories.h"

#include <QCollator>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>

const QString DropDMGConfigurations::bundleIdentifier = QStringLiteral("com.c-command.DropDMG");
// D-Bus allows a hyphen in a bus name but not in an object path or interface name, hence c_command
// here and c-command above.
const QString DropDMGConfigurations::objectPath = QStringLiteral("/com/c_command/DropDMG");
const QString DropDMGConfigurations::interfaceName = QStringLiteral("com.c_command.DropDMG");
const QString DropDMGConfigurations::namesMethod = QStringLiteral("ConfigurationNames");
const QString DropDMGConfigurations::changedSignal = QStringLiteral("ConfigurationsChanged");
// The placeholder when DropDMG is running or installed but gives no usable name; the next one
// stands for a DropDMG that is neither.
const QString DropDMGConfigurations::noneFound = QStringLiteral("None found");
const QString DropDMGConfigurations::notApplicable = QStringLiteral("Not applicable");

namespace {

const QString configurationsSubfolder = QStringLiteral("DropDMG/Configurations");
// Without the dot, as QFileInfo::suffix() returns it. The comparison is case-sensitive, so
// "Web.PLIST" is not listed.
const QString configurationExtension = QStringLiteral("plist");

// The text values of a reply's list: "as", or "av" whose elements may be of any type.
std::optional<QStringList> listOfTexts(const QVariant &value)
{
    // QtDBus unpacks "as" into a QStringList by itself; an "av" stays packed in a QDBusArgument
    // and is taken apart below.
    if (value.metaType() == QMetaType::fromType<QStringList>())
        return value.toStringList();
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    // Only an array of variants demarshals as a variant list: reading one from any other array
    // ("ai", "a(ss)") reads past what libdbus holds and crashes.
    if (argument.currentSignature() != QLatin1String("av"))
        return std::nullopt;
    QVariantList elements;
    argument >> elements;
    QStringList texts;
    for (const QVariant &element : std::as_const(elements)) {
        // An element may still sit in a D-Bus variant wrapper, which has no text form of its own.
        // After unwrapping, a number 5 counts as "5", and an element without a text form is
        // skipped rather than failing the whole list.
        const QVariant plain = element.metaType() == QMetaType::fromType<QDBusVariant>()
            ? element.value<QDBusVariant>().variant()
            : element;
        if (plain.canConvert<QString>())
            texts.append(plain.toString());
    }
    return texts;
}

} // namespace

DropDMGConfigurations::DropDMGConfigurations(
    ApplicationContext &context, const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_bus(bus)
{
    m_coalescing.setSingleShot(true);
    m_coalescing.setInterval(changeCoalescingMs);
    connect(&m_coalescing, &QTimer::timeout, this, &DropDMGConfigurations::loadDropDMGConfigNamesViaScript);
}

DropDMGConfigurations::~DropDMGConfigurations()
{
    stopListening();
}

void DropDMGConfigurations::checkForDropDMG()
{
    // A running DropDMG that fails to answer is not followed by a look at its files: the result is
    // then "None found".
    if (ToolDiscovery::isApplicationRunning(bundleIdentifier, m_bus))
        loadDropDMGConfigNamesViaScript();
    else if (ToolDiscovery::installedApplication(bundleIdentifier))
        loadDropDMGConfigNames();
    else
        m_context.setDropDMGConfigNames({notApplicable}, false);
}

void DropDMGConfigurations::loadDropDMGConfigNames()
{
    applyNames(namesInFolder(configurationsFolder()));
}

void DropDMGConfigurations::loadDropDMGConfigNamesViaScript()
{
    applyNames(namesFromPeer(m_bus));
}

bool DropDMGConfigurations::startListening()
{
    // One subscription at a time, so that the single disconnect in stopListening is enough to end
    // it.
    if (m_listening)
        return true;
    // QtDBus offers signal subscriptions only by slot name. Any sender is subscribed; the slot
    // checks that the signal comes from DropDMG's bus name.
    m_listening = m_bus.connect(
        QString(), objectPath, interfaceName, changedSignal, this, SLOT(dropDMGConfigChange(QDBusMessage)));
    // connect() sends its match rule without waiting for it; one synchronous call to the bus
    // makes sure the rule is in force before we return, so a signal sent next is not missed.
    if (m_listening)
        m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
            QStringLiteral("Ping")));
    // After a refusal m_listening stays false, so a later call tries again.
    return m_listening;
}

void DropDMGConfigurations::stopListening()
{
    if (!m_listening)
        return;
    // QtDBus finds the subscription by these values, so they must equal those given to connect().
    m_bus.disconnect(
        QString(), objectPath, interfaceName, changedSignal, this, SLOT(dropDMGConfigChange(QDBusMessage)));
    m_listening = false;
    // A query still waiting for its interval is dropped too; otherwise the names would be loaded
    // after listening has ended.
    m_coalescing.stop();
}

QString DropDMGConfigurations::configurationsFolder()
{
    // With the usual Linux data folder this gives ~/.local/share/DropDMG/Configurations.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(configurationsSubfolder);
}

Result<QStringList> DropDMGConfigurations::namesInFolder(const QString &folder)
{
    const QDir dir(folder);
    // A missing folder is a failure and an empty one a success without names. Both become "None
    // found"; only the failure leaves a reason in the debug log.
    if (!dir.exists() || !dir.isReadable())
        return Result<QStringList>::failure(QStringLiteral("the folder %1 cannot be listed").arg(folder));
    QStringList names;
    // Without QDir::Hidden, dot files stay out. Folders are listed as well, so one named
    // "Web.plist" counts as a configuration.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo &entry : entries) {
        // completeBaseName() cuts only the last suffix: "Web 2.0.plist" gives "Web 2.0", where
        // baseName() would give "Web 2".
        if (entry.suffix() == configurationExtension)
            names.append(entry.completeBaseName());
    }
    return names;
}

Result<QStringList> DropDMGConfigurations::namesFromPeer(const QDBusConnection &bus, int timeoutMs)
{
    if (!bus.isConnected())
        return Result<QStringList>::failure(QStringLiteral("there is no session bus"));
    const QDBusMessage call =
        QDBusMessage::createMethodCall(bundleIdentifier, objectPath, interfaceName, namesMethod);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    // A time-out, an absent peer and an error reply all arrive here as a message of another type.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return Result<QStringList>::failure(
            QStringLiteral("DropDMG did not answer: %1").arg(reply.errorMessage()));
    // An empty list is a valid answer; only a reply of the wrong form is a failure.
    const std::optional<QStringList> names = namesInReply(reply);
    if (!names)
        return Result<QStringList>::failure(QStringLiteral("DropDMG's answer is not a list of names"));
    return *names;
}

std::optional<QStringList> DropDMGConfigurations::namesInReply(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return listOfTexts(reply.arguments().constFirst());
}

QStringList DropDMGConfigurations::sortedNames(QStringList names)
{
    // The C locale's collation has no numeric mode; the file browser would use the user's
    // language, so fall back to a real one.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    // Digits compare by value: "Disk 2" comes before "Disk 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(), [&collator](const QString &a, const QString &b) {
        const int order = collator.compare(a, b);
        // "app" and "App" collate as equal here; the plain comparison then puts "App" first,
        // whatever order they came in.
        return order != 0 ? order < 0 : a < b; // names equal but for case: a fixed order
    });
    return names;
}

void DropDMGConfigurations::dropDMGConfigChange(const QDBusMessage &message)
{
    if (!isFromNameOwner(message))
        return;
    // A running timer is not restarted: signals at 0, 100 and 200 ms give one query at 250 ms.
    // Restarting it would let a steady stream of signals put the query off without end.
    if (!m_coalescing.isActive())
        m_coalescing.start();
}

void DropDMGConfigurations::applyNames(const Result<QStringList> &names)
{
    QStringList usable;
    if (names) {
        for (const QString &name : *names) {
            // Dropped before the placeholder is chosen, so a list of nothing but empty names also
            // ends as "None found".
            if (!name.isEmpty())
                usable.append(name);
        }
    } else {
        qCDebug(jobLog) << "No DropDMG configurations:" << names.error();
    }
    if (usable.isEmpty())
        m_context.setDropDMGConfigNames({noneFound}, false);
    else
        m_context.setDropDMGConfigNames(sortedNames(usable), true);
}

bool DropDMGConfigurations::isFromNameOwner(const QDBusMessage &message) const
{
    if (!m_bus.interface())
        return false;
    // A signal carries its sender's unique name, such as ":1.42", so it is compared with the
    // unique name that owns DropDMG's bus name now. When nobody owns that name, the reply is
    // invalid and the signal is ignored.
    const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(bundleIdentifier);
    return owner.isValid() && !message.service().isEmpty() && owner.value() == message.service();
}
