/*
 * Keeps settings in a property list file that several processes may share, with registered
 * defaults behind it. Each read takes the mutex, loads the file again if its stamp has changed,
 * and looks first at the file's values, then at the registered ones; the typed readers convert
 * what value() finds. Each write goes through change(), which adds a lock file, reloads, edits a
 * copy and replaces the file. A damaged file is moved aside, and where that fails, or the file
 * cannot be read, m_writeRefusal stops writes from replacing it.
 */
#include "platform/Defaults.h"

#include "platform/AtomicFile.h"
#include "platform/LogCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

const QString damagedSuffix = QStringLiteral(".damaged");
const QString lockSuffix = QStringLiteral(".lock");
// Another process holds the lock only for one read-modify-write of a small file.
constexpr int lockTimeoutMSecs = 5000;

// Why the lock file could not be taken: another program holds it, or it could not be made at all
// (QLockFile gives no reason of its own for that; a full disk is the usual one).
QString lockFailureText(const QLockFile &lock, const QString &filePath)
{
    // This is the error left when tryLock() runs out of time; the others mean that the lock file
    // itself could not be created.
    if (lock.error() == QLockFile::LockFailedError)
        return QStringLiteral("the settings file %1 is locked by another program").arg(filePath);
    const QString folder = QFileInfo(filePath).absolutePath();
    QString reason = QStringLiteral("Permission denied");
    // Free space is asked for just when Qt reports no permission problem. An unknown volume
    // reports -1 bytes, not 0, and so ends as "unknown error".
    if (lock.error() != QLockFile::PermissionError)
        reason = QStorageInfo(folder).bytesAvailable() == 0 ? QStringLiteral("No space left on device")
                                                            : QStringLiteral("unknown error");
    return QStringLiteral("the lock file of the settings file %1 could not be made: %2")
        .arg(filePath, reason);
}
// Bounds the search for a free name in setDamagedFileAside().
constexpr int maximumDamagedCopies = 1000;

// Takes less than toVariant() gives: data, dates, lists and maps in the file can be read, but
// setting one is refused with its type name.
Result<PropertyList> fromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return PropertyList(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return PropertyList(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Stored integers are signed. 9223372036854775808, one above the limit, would turn
        // negative in toLongLong(), so it is refused instead.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return Result<PropertyList>::failure(QStringLiteral("the integer is too large"));
        return PropertyList(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return PropertyList(value.toDouble());
    case QMetaType::QString:
        return PropertyList(value.toString());
    default:
        return Result<PropertyList>::failure(
            QStringLiteral("values of type %1 cannot be stored").arg(QString::fromLatin1(value.typeName())));
    }
}

QVariant toVariant(const PropertyList &value)
{
    switch (value.type()) {
    case PropertyList::Type::Boolean:
        return value.toBool();
    case PropertyList::Type::Integer:
        return value.toInteger();
    case PropertyList::Type::Real:
        return value.toReal();
    case PropertyList::Type::String:
        return value.toString();
    case PropertyList::Type::Data:
        return value.toData();
    case PropertyList::Type::Date:
        return value.toDate();
    case PropertyList::Type::Array: {
        QVariantList items;
        for (const PropertyList &item : value.items())
            items.append(toVariant(item));
        return items;
    }
    case PropertyList::Type::Dictionary: {
        QVariantMap entries;
        for (const QString &key : value.keys())
            entries.insert(key, toVariant(value.value(key)));
        return entries;
    }
    // No value becomes an invalid QVariant, the same answer lookUp() gives for an unknown key.
    case PropertyList::Type::None:
        break;
    }
    return {};
}

// Text reads as true the way a macOS defaults string does: "YES", "true", or a non-zero number.
bool boolFromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QChar first = trimmed.at(0).toLower();
    if (first == u'y' || first == u't')
        return true;
    // Past one sign and the leading zeros, a digit from 1 to 9 has to follow: "+007" is true, "-0"
    // and "no" are false. "0.5" is false as well, because the scan stops at the point.
    qsizetype at = (first == u'+' || first == u'-') ? 1 : 0;
    while (at < trimmed.size() && trimmed.at(at) == u'0')
        ++at;
    return at < trimmed.size() && trimmed.at(at) >= u'1' && trimmed.at(at) <= u'9';
}

// Values from registerDefaults() keep the type they were given, so the readers have to know every
// integer type, not just the one that the file yields.
bool isIntegerType(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Converting a double outside the range of qint64 is undefined in C++, so such values are clamped
// first: 1e300 gives the largest integer. Others lose their fraction towards zero, -2.7 giving -2.
qint64 saturatedInteger(double value)
{
    if (std::isnan(value))
        return 0;
    // A double cannot hold this number and rounds it to 2^63, one more than the largest qint64.
    // Hence ">=": 2^63 itself must not reach the cast, while the next double below it fits.
    constexpr double limit = 9223372036854775807.0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

} // namespace

Defaults::Defaults(QString filePath)
    : m_filePath(std::move(filePath))
{
}

// The fallback serves when Qt knows no configuration folder. The folder need not exist yet;
// change() creates it before the first write.
QString Defaults::standardFilePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.config");
    return folder + u'/' + domainName + QStringLiteral(".plist");
}

Defaults &Defaults::standard()
{
    // Made at the first call and shared from then on; C++ guarantees a single construction even
    // when threads race here.
    static Defaults store(standardFilePath());
    return store;
}

// Registered values stay in memory and are not written to the file. Registering a key again
// replaces its value in place, so the last registration counts.
void Defaults::registerDefaults(const QList<std::pair<QString, QVariant>> &values)
{
    const QMutexLocker locker(&m_mutex);
    for (const auto &registration : values) {
        const auto found = std::find_if(m_registered.begin(), m_registered.end(),
            [&registration](const auto &entry) { return entry.first == registration.first; });
        if (found != m_registered.end())
            found->second = registration.second;
        else
            m_registered.append(registration);
    }
}

// Asks about the file's values alone: a key that is merely registered gives false here although
// value() finds it.
bool Defaults::contains(const QString &key) const
{
    const QMutexLocker locker(&m_mutex);
    reloadIfChanged();
    return m_values.contains(key);
}

QVariant Defaults::value(const QString &key) const
{
    const QMutexLocker locker(&m_mutex);
    reloadIfChanged();
    return lookUp(key);
}

// Neither locks nor reloads; the caller must hold m_mutex and have called reloadIfChanged(). A
// value in the file hides the registered one of the same key, whatever its type.
QVariant Defaults::lookUp(const QString &key) const
{
    if (m_values.contains(key))
        return toVariant(m_values.value(key));
    for (const auto &[registeredKey, registeredValue] : m_registered) {
        if (registeredKey == key)
            return registeredValue;
    }
    return {};
}

// Takes no lock itself, as value() does. An absent key and types with no sensible truth value,
// such as lists, give false.
bool Defaults::boolValue(const QString &key) const
{
    const QVariant found = value(key);
    switch (found.typeId()) {
    case QMetaType::Bool:
        return found.toBool();
    case QMetaType::QString:
        return boolFromText(found.toString());
    case QMetaType::Double:
    case QMetaType::Float:
        return found.toDouble() != 0.0;
    default:
        return isIntegerType(found) && found.toLongLong() != 0;
    }
}

qint64 Defaults::integerValue(const QString &key) const
{
    const QVariant found = value(key);
    switch (found.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return saturatedInteger(found.toDouble());
    case QMetaType::QString: {
        const QString text = found.toString().trimmed();
        bool ok = false;
        // Whole numbers are read as integers first, since a double would round large ones:
        // "9007199254740993" keeps its last digit. "3.9" fails here and becomes 3 by way of the
        // double; "abc" becomes 0.
        const qint64 integer = text.toLongLong(&ok);
        return ok ? integer : saturatedInteger(text.toDouble());
    }
    case QMetaType::Bool:
        return found.toBool() ? 1 : 0;
    default:
        return isIntegerType(found) ? found.toLongLong() : 0;
    }
}

double Defaults::realValue(const QString &key) const
{
    const QVariant found = value(key);
    switch (found.typeId()) {
    case QMetaType::QString:
        return found.toString().trimmed().toDouble();
    case QMetaType::Double:
    case QMetaType::Float:
        return found.toDouble();
    case QMetaType::Bool:
        return found.toBool() ? 1.0 : 0.0;
    default:
        return isIntegerType(found) ? double(found.toLongLong()) : 0.0;
    }
}

QString Defaults::stringValue(const QString &key) const
{
    const QVariant found = value(key);
    switch (found.typeId()) {
    case QMetaType::QString:
        return found.toString();
    case QMetaType::Bool:
        return found.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest digits that read back as the same double, so 0.1 gives "0.1" and not a long
        // tail of digits.
        return QString::number(found.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return isIntegerType(found) ? QString::number(found.toLongLong()) : QString();
    }
}

// Lists the keys held in the file, without those that are just registered.
QStringList Defaults::keys() const
{
    const QMutexLocker locker(&m_mutex);
    reloadIfChanged();
    return m_values.keys();
}

PropertyList Defaults::userValues() const
{
    const QMutexLocker locker(&m_mutex);
    reloadIfChanged();
    return m_values;
}

Result<void> Defaults::setValue(const QString &key, const QVariant &value)
{
    return setValues({{key, value}});
}

Result<void> Defaults::remove(const QString &key)
{
    return removeKeys({key});
}

Result<void> Defaults::setValues(const QList<std::pair<QString, QVariant>> &values)
{
    // Everything is converted before the file is touched, so one value that cannot be stored
    // leaves all of them unwritten.
    QList<std::pair<QString, PropertyList>> converted;
    for (const auto &[key, value] : values) {
        // An invalid QVariant asks for removal. It is carried as an empty PropertyList, which the
        // edit below recognises with isNone().
        if (!value.isValid()) {
            converted.append({key, PropertyList()});
            continue;
        }
        const Result<PropertyList> stored = fromVariant(value);
        if (!stored)
            return Result<void>::failure(QStringLiteral("%1: %2").arg(key, stored.error()));
        converted.append({key, stored.value()});
    }
    // Applied in the order given, in a single write; for a key named twice the last entry wins.
    return change([&converted](PropertyList &stored) {
        for (const auto &[key, value] : converted) {
            if (value.isNone())
                stored.remove(key);
            else
                stored.insert(key, value);
        }
    });
}

Result<void> Defaults::removeKeys(const QStringList &keys)
{
    return change([&keys](PropertyList &stored) {
        for (const QString &key : keys)
            stored.remove(key);
    });
}

// One read-modify-write, under the lock file so that two processes changing the store at the
// same time do not lose each other's change.
Result<void> Defaults::change(const std::function<void(PropertyList &)> &edit)
{
    const QMutexLocker locker(&m_mutex);
    const QString folder = QFileInfo(m_filePath).absolutePath();
    // The lock file lies beside the settings file, so the folder must exist before the lock can be
    // taken.
    if (!QDir().mkpath(folder))
        return Result<void>::failure(QStringLiteral("could not create the folder %1").arg(folder));
    QLockFile lock(m_filePath + lockSuffix);
    if (!lock.tryLock(lockTimeoutMSecs))
        return Result<void>::failure(lockFailureText(lock, m_filePath));
    // Read again whatever the stamp says: an in-place edit within the clock's resolution, or a
    // reused inode, can leave it unchanged, and a stale copy written back loses the other change.
    load(FileLock::Held);
    // Set by load() when a file is there but could be neither read nor moved aside. Going on would
    // replace its contents with this edit alone.
    if (!m_writeRefusal.isEmpty())
        return Result<void>::failure(m_writeRefusal);
    // The edit works on a copy, so a failed save leaves m_values as loaded.
    PropertyList edited = m_values;
    edit(edited);
    // An edit without effect, such as removing an absent key, succeeds without writing. Comparing
    // the key lists as well makes a difference there count as a change in its own right.
    if (edited == m_values && edited.keys() == m_values.keys())
        return Result<void>::success();
    if (Result<void> saved = save(edited); !saved)
        return saved;
    m_values = edited;
    // Remembers the stamp of the file just written, so the next read does not load it again.
    m_loadedStamp = stampOf(m_filePath);
    return Result<void>::success();
}

// Called with the lock file held, and leaves m_values and the stamp to change().
Result<void> Defaults::save(const PropertyList &values)
{
    const QByteArray bytes = values.toXml();
    // Never leave a file behind that this store would then find damaged.
    if (const Result<PropertyList> check = PropertyList::fromXmlOrBinary(bytes); !check)
        return Result<void>::failure(
            QStringLiteral("the settings could not be written: %1").arg(check.error()));
    if (const Result<void> written = AtomicFile::write(m_filePath, bytes); !written)
        return Result<void>::failure(
            QStringLiteral("could not write %1: %2").arg(m_filePath, written.error()));
    return Result<void>::success();
}

Defaults::FileStamp Defaults::stampOf(const QString &path)
{
    // Device and inode show a file replaced by renaming, even one of equal size and time; size and
    // time show an edit in place. Time is counted in nanoseconds: 2 s and 5 ns make 2000000005. A
    // failed stat() for any reason counts as a missing file.
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true, quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
        qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

// The caller holds m_mutex. An unchanged file costs one stat() per read; a file that stays missing
// has equal stamps too and is not looked for further.
void Defaults::reloadIfChanged() const
{
    if (m_loaded && stampOf(m_filePath) == m_loadedStamp)
        return;
    load(FileLock::NotHeld);
}

void Defaults::load(FileLock lock) const
{
    m_loaded = true;
    // Starts from an empty store, so on each early return below the registered values answer the
    // reads.
    m_values = PropertyList::dictionary();
    m_writeRefusal.clear();
    // Taken before the file is read: if it is replaced in between, the stamp is the older one and
    // the next read loads again. Taken afterwards, it could vouch for contents that were not read.
    m_loadedStamp = stampOf(m_filePath);
    if (!m_loadedStamp.exists)
        return;
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_writeRefusal =
            QStringLiteral("the settings file %1 cannot be read: %2").arg(m_filePath, file.errorString());
        qCWarning(platformLog).noquote()
            << m_writeRefusal + QStringLiteral("; the registered settings are used.");
        return;
    }
    const Result<PropertyList> read = PropertyList::fromData(file.readAll());
    file.close();
    if (read && read->isDictionary()) {
        m_values = read.value();
        return;
    }
    setDamagedFileAside(read ? QStringLiteral("it does not hold a dictionary") : read.error(), lock);
}

// The damaged file is renamed, never overwritten: the user may want to repair it. Writers hold
// the lock file while they replace the file, so holding it too makes sure that the file renamed
// is the one found damaged, not a good one another process has just written.
void Defaults::setDamagedFileAside(const QString &reason, FileLock lock) const
{
    QLockFile fileLock(m_filePath + lockSuffix);
    // change() already holds the lock through its own QLockFile, and a second attempt here would
    // wait for it in vain; so the lock is taken just for plain reads. If that fails, nothing is
    // renamed.
    if (lock == FileLock::NotHeld && !fileLock.tryLock(lockTimeoutMSecs)) {
        m_loaded = false; // look again at the next read
        return;
    }
    if (stampOf(m_filePath) != m_loadedStamp) {
        m_loaded = false; // replaced meanwhile
        return;
    }
    QString target = m_filePath + damagedSuffix;
    // Earlier copies are kept: after "X.damaged" come "X.2.damaged", "X.3.damaged" and so on up to
    // 1000.
    for (int copy = 2; QFileInfo::exists(target) && copy <= maximumDamagedCopies; ++copy)
        target = m_filePath + u'.' + QString::number(copy) + damagedSuffix;
    // The loop can also end with every name taken, so the target is tested once more before the
    // rename.
    if (!QFileInfo::exists(target) && QFile::rename(m_filePath, target)) {
        qCWarning(platformLog).noquote()
            << QStringLiteral("The settings file %1 is damaged (%2). It was kept as %3; the "
                              "registered settings are used.")
                   .arg(m_filePath, reason, target);
        // The path is normally empty now. Storing that stamp keeps later reads from loading again
        // until a new file appears.
        m_loadedStamp = stampOf(m_filePath);
        return;
    }
    // The damaged file is still in place, so the refusal makes change() fail rather than overwrite
    // it; reads go on with the registered values.
    m_writeRefusal =
        QStringLiteral("the settings file %1 is damaged (%2) and could not be moved aside; it is "
                       "left as it is")
            .arg(m_filePath, reason);
    qCWarning(platformLog).noquote() << m_writeRefusal
            + QStringLiteral("; the registered settings are used.");
}
