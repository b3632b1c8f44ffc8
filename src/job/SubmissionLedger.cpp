#include "job/SubmissionLedger.h"

#include "job/Operation.h"
#include "job/SettingsKeys.h"
#include "job/SubmissionResume.h"
#include "platform/AtomicFile.h"

#include <QCborStreamReader>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>

#include <chrono>
#include <cmath>
#include <mutex>

namespace {

constexpr int ledgerVersion = 1;
// Another process holding the lock longer than this has died; its lock is taken over.
constexpr int staleLockMs = 10000;
constexpr int lockWaitMs = 10000;

// The jobs of this process take turns here before they take the lock file, so they never meet at
// it: QLockFile retries a taken lock after 100 ms, then 200, 400 ... ms, and twenty jobs recording
// their uploads at once waited up to six seconds for a lock that had been free for most of it.
std::timed_mutex &writersOfThisProcess()
{
    static std::timed_mutex writers;
    return writers;
}

// These words are stored in the file and compared when it is read back. Changing one would make
// existing entries read as Apple ID accounts, the kind credentials() falls back to.
const QString appleIDKind = QStringLiteral("apple-id");
const QString apiKeyKind = QStringLiteral("api-key");
const QString profileKind = QStringLiteral("profile");

// The "kind" field tells which alternative the variant held, as the other fields differ by kind.
QJsonObject credentialsJson(const NotaryCredentials &credentials)
{
    if (const auto *account = std::get_if<AppleIDCredentials>(&credentials))
        return {{QStringLiteral("kind"), appleIDKind}, {QStringLiteral("appleID"), account->appleID},
            {QStringLiteral("keychainItem"), account->keychainItem},
            {QStringLiteral("provider"), account->providerShortName}};
    if (const auto *key = std::get_if<APIKeyCredentials>(&credentials))
        return {{QStringLiteral("kind"), apiKeyKind}, {QStringLiteral("issuerID"), key->issuerID},
            {QStringLiteral("keyID"), key->keyID}, {QStringLiteral("keyFile"), key->privateKeyPath},
            {QStringLiteral("storedKey"), key->storedKeyName}};
    return {{QStringLiteral("kind"), profileKind},
        {QStringLiteral("profile"), std::get<ProfileCredentials>(credentials).profileName}};
}

QJsonObject entryJson(const SubmissionEntry &entry)
{
    // The key names must match those tested in LedgerReader::entry(), which skips a name it does
    // not know. Times are stored as milliseconds since 1970 in UTC, independent of the computer's
    // time zone.
    return {{QStringLiteral("id"), entry.id}, {QStringLiteral("sha256"), entry.archiveSha256},
        {QStringLiteral("archive"), entry.archivePath}, {QStringLiteral("item"), entry.itemPath},
        {QStringLiteral("original"), entry.originalFileName},
        {QStringLiteral("diskImage"), entry.uploadedDiskImage}, {QStringLiteral("client"), entry.client},
        {QStringLiteral("credentials"), credentialsJson(entry.credentials)},
        {QStringLiteral("pollingDelay"), entry.pollingDelay}, {QStringLiteral("state"), entry.state},
        {QStringLiteral("created"), entry.created.toMSecsSinceEpoch()},
        {QStringLiteral("updated"), entry.updated.toMSecsSinceEpoch()}};
}

// Reads the ledger straight from the CBOR stream into entries, without building the document
// first: a relaunch reads ten thousand of them.
class LedgerReader final {
public:
    explicit LedgerReader(const QByteArray &bytes)
        : m_reader(bytes)
    {
    }

    // Walks the root map once, skipping the value of an unknown key such as "version". The caller
    // gets the complete list or a failure, not the part read before an error.
    Result<QList<SubmissionEntry>> read()
    {
        QList<SubmissionEntry> entries;
        if (!m_reader.isMap() || !m_reader.enterContainer())
            return failure();
        while (m_reader.lastError() == QCborError::NoError && m_reader.hasNext()) {
            // key() must run first: it consumes the name and leaves the reader on the value, which
            // the later tests and the next() in the other branch rely on.
            if (key() == QLatin1String("submissions") && m_reader.isArray() && m_reader.enterContainer()) {
                while (m_reader.lastError() == QCborError::NoError && m_reader.hasNext())
                    entries.append(entry());
                m_reader.leaveContainer();
            } else {
                m_reader.next();
            }
        }
        // The loops also stop on an error, so this tells a damaged stream from a finished one.
        if (m_reader.lastError() != QCborError::NoError)
            return failure();
        return entries;
    }

private:
    Result<QList<SubmissionEntry>> failure()
    {
        // Sound CBOR that is not a map leaves no reader error, so it needs a text of its own.
        return Result<QList<SubmissionEntry>>::failure(m_reader.lastError() != QCborError::NoError
                ? m_reader.lastError().toString()
                : QStringLiteral("not a ledger"));
    }

    QString string()
    {
        QString text;
        if (!m_reader.isString()) {
            m_reader.next();
            return text;
        }
        for (auto chunk = m_reader.readString(); chunk.status == QCborStreamReader::Ok;
             chunk = m_reader.readString())
            text += chunk.data;
        return text;
    }
    QString key() { return string(); }
    qint64 integer()
    {
        qint64 value = 0;
        if (m_reader.isInteger())
            value = m_reader.toInteger();
        else if (m_reader.isDouble())
            value = wholeNumberOf(m_reader.toDouble());
        m_reader.next();
        return value;
    }
    // A real that a qint64 holds, truncated; 0 for any other (NaN, infinities, 1e300), whose
    // conversion would be undefined.
    static qint64 wholeNumberOf(double number)
    {
        constexpr double bound = 9223372036854775808.0; // 2^63
        return std::isfinite(number) && number > -bound && number < bound ? qint64(number) : 0;
    }
    double number()
    {
        double value = 0;
        if (m_reader.isDouble())
            value = m_reader.toDouble();
        else if (m_reader.isInteger())
            value = double(m_reader.toInteger());
        m_reader.next();
        return value;
    }
    bool boolean()
    {
        const bool value = m_reader.isTrue();
        m_reader.next();
        return value;
    }

    // Gathers the fields before looking at the kind, because QJsonObject keeps its keys sorted:
    // "appleID" and "keychainItem" arrive before "kind". A missing field gives an empty string.
    NotaryCredentials credentials()
    {
        QHash<QString, QString> fields;
        if (!m_reader.isMap() || !m_reader.enterContainer())
            return AppleIDCredentials{};
        while (m_reader.lastError() == QCborError::NoError && m_reader.hasNext()) {
            const QString name = key();
            fields.insert(name, string());
        }
        m_reader.leaveContainer();
        const QString kind = fields.value(QStringLiteral("kind"));
        const auto text = [&fields](const char *name) { return fields.value(QLatin1String(name)); };
        if (kind == apiKeyKind)
            return APIKeyCredentials{text("issuerID"), text("keyID"), text("keyFile"), text("storedKey")};
        if (kind == profileKind)
            return ProfileCredentials{text("profile")};
        return AppleIDCredentials{text("appleID"), text("keychainItem"), text("provider")};
    }

    SubmissionEntry entry()
    {
        SubmissionEntry entry;
        if (!m_reader.isMap() || !m_reader.enterContainer()) {
            m_reader.next();
            return entry;
        }
        while (m_reader.lastError() == QCborError::NoError && m_reader.hasNext()) {
            const QString name = key();
            if (name == QLatin1String("id"))
                entry.id = string();
            else if (name == QLatin1String("sha256"))
                entry.archiveSha256 = string();
            else if (name == QLatin1String("archive"))
                entry.archivePath = string();
            else if (name == QLatin1String("item"))
                entry.itemPath = string();
            else if (name == QLatin1String("original"))
                entry.originalFileName = string();
            else if (name == QLatin1String("diskImage"))
                entry.uploadedDiskImage = boolean();
            else if (name == QLatin1String("client"))
                entry.client = string();
            else if (name == QLatin1String("credentials"))
                entry.credentials = credentials();
            else if (name == QLatin1String("pollingDelay"))
                // A resumed submission waits by it: only a delay the settings allow.
                entry.pollingDelay = SettingsKeys::clampedPollingDelay(number());
            else if (name == QLatin1String("state"))
                entry.state = string();
            else if (name == QLatin1String("created"))
                entry.created = QDateTime::fromMSecsSinceEpoch(integer(), Qt::UTC);
            else if (name == QLatin1String("updated"))
                entry.updated = QDateTime::fromMSecsSinceEpoch(integer(), Qt::UTC);
            else
                m_reader.next();
        }
        m_reader.leaveContainer();
        return entry;
    }

    QCborStreamReader m_reader;
};

} // namespace

// Goes through credentialsJson() so that it gives the same word as the file.
QString SubmissionEntry::credentialKind() const
{
    return credentialsJson(credentials).value(QLatin1String("kind")).toString();
}

QString SubmissionEntry::credentialName() const
{
    if (const auto *account = std::get_if<AppleIDCredentials>(&credentials))
        return account->appleID;
    if (const auto *key = std::get_if<APIKeyCredentials>(&credentials))
        return key->keyID;
    return std::get<ProfileCredentials>(credentials).profileName;
}

// A cancelled submission counts, since the user stopped waiting before a verdict came.
// scriptedResume() relies on this to take it up again.
bool SubmissionEntry::inProgress() const
{
    return state == SubmissionStates::waiting || state == SubmissionStates::stillProcessing
        || state == SubmissionStates::cancelled;
}

SubmissionLedger::SubmissionLedger(QString path)
    : m_path(std::move(path))
{
}

QString SubmissionLedger::standardPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/org.kestrane.Kestrane/submissions.cbor");
}

QByteArray SubmissionLedger::toBytes(const QList<SubmissionEntry> &entries)
{
    QJsonArray array;
    for (const SubmissionEntry &entry : entries)
        array.append(entryJson(entry));
    return QCborValue::fromJsonValue(
        QJsonObject{{QStringLiteral("version"), ledgerVersion}, {QStringLiteral("submissions"), array}})
        .toCbor();
}

Result<QList<SubmissionEntry>> SubmissionLedger::fromBytes(const QByteArray &bytes)
{
    return LedgerReader(bytes).read();
}

// Takes no lock: change() puts a new file in place by a rename, so a reader sees the old or the
// new contents whole. A file that is there but cannot be opened or parsed is a failure, not an
// empty list.
Result<QList<SubmissionEntry>> SubmissionLedger::entries() const
{
    QFile file(m_path);
    if (!file.exists())
        return QList<SubmissionEntry>();
    if (!file.open(QIODevice::ReadOnly))
        return Result<QList<SubmissionEntry>>::failure(file.errorString());
    Result<QList<SubmissionEntry>> read = fromBytes(file.readAll());
    if (!read)
        return Result<QList<SubmissionEntry>>::failure(QStringLiteral("%1: %2").arg(m_path, read.error()));
    return read;
}

Result<std::optional<SubmissionEntry>> SubmissionLedger::find(const QString &id) const
{
    const Result<QList<SubmissionEntry>> all = entries();
    if (!all)
        return Result<std::optional<SubmissionEntry>>::failure(all.error());
    for (const SubmissionEntry &entry : all.value()) {
        if (entry.id == id)
            return std::optional<SubmissionEntry>(entry);
    }
    return std::optional<SubmissionEntry>();
}

// Entries that ended as invalid, rejected or a verdict mismatch do not count. With several matches
// the oldest wins, as the search starts at the front.
std::optional<SubmissionEntry> SubmissionLedger::activeWithSha256(const QString &sha256) const
{
    const Result<QList<SubmissionEntry>> all = entries();
    if (!all)
        return std::nullopt;
    for (const SubmissionEntry &entry : all.value()) {
        const bool active = entry.inProgress() || entry.state == SubmissionStates::accepted
            || entry.state == SubmissionStates::notarized
            || entry.state == SubmissionStates::ticketNotPublished;
        // Hex digits may come in either case: "AB12" matches "ab12".
        if (active && entry.archiveSha256.compare(sha256, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return std::nullopt;
}

Result<void> SubmissionLedger::change(const std::function<void(QList<SubmissionEntry> &)> &edit)
{
    const auto fail = [](const QString &why) { return Result<void>::failure(why); };
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return fail(QStringLiteral("cannot create the folder of %1").arg(m_path));
    std::unique_lock inProcess(writersOfThisProcess(), std::defer_lock);
    if (!inProcess.try_lock_for(std::chrono::milliseconds(lockWaitMs)))
        return fail(QStringLiteral("%1 is busy in this process").arg(m_path));
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(staleLockMs);
    if (!lock.tryLock(lockWaitMs))
        return fail(QStringLiteral("%1 is locked by another process").arg(m_path));
    Result<QList<SubmissionEntry>> current = entries();
    if (!current) {
        // A damaged ledger is kept aside, never overwritten with less than it held.
        QFile::rename(m_path, m_path + QStringLiteral(".damaged"));
        current = QList<SubmissionEntry>();
    }
    QList<SubmissionEntry> list = std::move(current).value();
    edit(list);
    if (const Result<void> written = AtomicFile::write(m_path, toBytes(list)); !written)
        return fail(written.error());
    return Result<void>::success();
}

Result<void> SubmissionLedger::record(const SubmissionEntry &entry)
{
    return change([&entry](QList<SubmissionEntry> &list) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        SubmissionEntry written = entry;
        written.updated = now;
        for (SubmissionEntry &existing : list) {
            if (existing.id == entry.id) {
                written.created = existing.created;
                existing = written;
                return;
            }
        }
        if (!written.created.isValid())
            written.created = now;
        list.append(written);
    });
}

Result<void> SubmissionLedger::setState(const QString &id, const QString &state)
{
    return change([&](QList<SubmissionEntry> &list) {
        for (SubmissionEntry &existing : list) {
            if (existing.id == id) {
                existing.state = state;
                existing.updated = QDateTime::currentDateTimeUtc();
            }
        }
    });
}

namespace SubmissionTracking {

void recordUpload(Operation &operation, const SubmissionEntry &entry)
{
    operation.setSubmissionID(entry.id);
    if (const Result<void> recorded = SubmissionLedger().record(entry); !recorded)
        operation.logToFile(QStringLiteral("The submission %1 was not recorded in the ledger: %2")
                                .arg(entry.id, recorded.error()));
}

void noteState(Operation &operation, const QString &state)
{
    const QString id = operation.submissionID();
    if (id.isEmpty())
        return;
    if (const Result<void> noted = SubmissionLedger().setState(id, state); !noted)
        operation.logToFile(QStringLiteral("The state of submission %1 was not recorded in the ledger: %2")
                                .arg(id, noted.error()));
}

ResumePoint resumePointOf(const SubmissionEntry &entry)
{
    ResumePoint point;
    point.record.credentials = entry.credentials;
    point.record.requestUUID = entry.id;
    point.record.pollingDelay = entry.pollingDelay;
    point.record.archiveSha256 = entry.archiveSha256;
    point.itemPath = entry.itemPath;
    point.originalFileName = entry.originalFileName;
    point.uploadedFile = entry.archivePath;
    point.uploadedDiskImage = entry.uploadedDiskImage;
    point.client = entry.client;
    return point;
}

} // namespace SubmissionTracking
