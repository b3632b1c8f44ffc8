/*
 * Keeps the requests in a hash guarded by one mutex and mirrors them in files, from which load()
 * rebuilds the hash. A request enters through addUpload() or addSubmission(), which both end in
 * insertNew(); a submission then needs completeUpload() before pending() lists it, and finish()
 * turns either kind into a judged record. insertNew() and finish() write their files without the
 * lock, so both look again under it before they touch the hash, and back out if clear() ran in
 * between.
 */
#include "RequestStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>

namespace {

const QRegularExpression &uuidPattern()
{
    // Compiled on first use; a function-local static is initialised thread-safely, so request
    // threads can share it. Lower-case digits only, the form newUuid() produces.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern;
}

const QRegularExpression &cdhashPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{40}$"));
    return pattern;
}

// Without a successful commit() the QSaveFile discards its temporary file, so a failed or short
// write leaves what stood at path untouched. error may be null.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

// An empty file gives empty bytes; only a file that cannot be opened gives nullopt.
std::optional<QByteArray> readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// An uploaded file keeps its name, reduced to one safe path component.
QString safeFileName(const QString &name)
{
    // "a/b/app.zip" becomes "app.zip"; "dir/" leaves an empty name and so becomes "upload", as do
    // "." and "..", which would name a folder.
    QString base = name.section(QLatin1Char('/'), -1);
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        base = QStringLiteral("upload");
    return base;
}

bool newestFirst(const RequestRecord &a, const RequestRecord &b)
{
    // Equal dates fall back on the sequence, so the order does not depend on how the hash is
    // iterated.
    if (a.uploadDate != b.uploadDate)
        return a.uploadDate > b.uploadDate;
    return a.sequence > b.sequence;
}

} // namespace

RequestStore::RequestStore(const QString &stateFolder)
    : m_stateFolder(stateFolder)
{
}

QString RequestStore::folder(const char *name) const
{
    return m_stateFolder + QLatin1Char('/') + QLatin1String(name);
}

// Has to run before anything is stored: it makes the folders that the later writes expect to
// exist.
bool RequestStore::load(QStringList *warnings, QString *error)
{
    const std::lock_guard lock(m_mutex);
    for (const char *name : {"requests", "uploads", "logs", "tickets"}) {
        if (!QDir().mkpath(folder(name))) {
            *error = QStringLiteral("cannot create %1").arg(folder(name));
            return false;
        }
    }
    m_records.clear();
    const QDir requests(folder("requests"));
    for (const QString &entry : requests.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const std::optional<QByteArray> bytes = readWhole(requests.filePath(entry));
        // Bytes that are not JSON parse to a null document, whose object() is empty, so fromJson()
        // is what decides about them.
        const std::optional<RequestRecord> record =
            bytes ? RequestRecord::fromJson(QJsonDocument::fromJson(*bytes).object()) : std::nullopt;
        if (!record) {
            warnings->append(QStringLiteral("skipping unreadable request record %1").arg(entry));
            continue;
        }
        m_records.insert(record->uuid, *record);
        // Numbering goes on from the highest stored sequence: after records 3 and 7 the next
        // request gets 8 and still sorts as the later one.
        m_lastSequence = std::max(m_lastSequence, record->sequence);
    }
    return true;
}

QString RequestStore::recordPath(const QString &uuid) const
{
    return folder("requests") + QLatin1Char('/') + uuid + QStringLiteral(".json");
}

// Takes no lock itself: completeUpload() calls it with m_mutex held, which is not recursive, and
// insertNew() calls it without.
bool RequestStore::writeRecord(const RequestRecord &record, QString *error) const
{
    return writeWhole(
        recordPath(record.uuid), QJsonDocument(record.toJson()).toJson(QJsonDocument::Indented), error);
}

QString RequestStore::newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::optional<RequestRecord> RequestStore::addUpload(
    RequestRecord draft, const QByteArray &bytes, QString *error)
{
    draft.uuid = newUuid();
    // Reduced before the path is built and kept in the record, because uploadPath() rebuilds the
    // same path from the record's filename.
    draft.filename = safeFileName(draft.filename);
    draft.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    draft.uploaded = true;
    const QString uploadFolder = folder("uploads") + QLatin1Char('/') + draft.uuid;
    if (!QDir().mkpath(uploadFolder)
        || !writeWhole(uploadFolder + QLatin1Char('/') + draft.filename, bytes, error))
        return std::nullopt;
    return insertNew(draft, error);
}

std::optional<RequestRecord> RequestStore::addSubmission(RequestRecord draft, QString *error)
{
    draft.filename = safeFileName(draft.filename);
    draft.sha256.clear();
    draft.uploaded = false;
    // Made now because the QSaveFile that later receives the upload does not create missing
    // folders.
    if (!QDir().mkpath(folder("uploads") + QLatin1Char('/') + draft.uuid)) {
        *error = QStringLiteral("cannot create the upload folder of %1").arg(draft.uuid);
        return std::nullopt;
    }
    return insertNew(draft, error);
}

std::optional<RequestRecord> RequestStore::insertNew(RequestRecord draft, QString *error)
{
    draft.status = RequestRecord::Status::InProgress;
    quint64 resets = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Sequence and reset count are taken under the same lock. If the write below fails, the
        // number is simply skipped, which does no harm since only the order matters.
        draft.sequence = ++m_lastSequence;
        resets = m_resets;
    }
    // Written (and synced) outside the lock, as a verdict is: under it, twenty uploads at once
    // waited for each other's records and every status query waited for them all.
    if (!writeRecord(draft, error))
        return std::nullopt;
    const std::lock_guard lock(m_mutex);
    // The uuid is not in the hash yet, so a look-up could not reveal a reset; the count can: 4
    // before the write and 5 now means clear() ran in between.
    if (resets != m_resets) {
        // Forgotten by a reset meanwhile: nothing of the request may stay.
        QFile::remove(recordPath(draft.uuid));
        *error = QStringLiteral("the service's state was reset while request %1 was stored").arg(draft.uuid);
        return std::nullopt;
    }
    m_records.insert(draft.uuid, draft);
    return draft;
}

RequestStore::UploadOutcome RequestStore::completeUpload(
    const QString &uuid, QSaveFile &file, const QString &sha256, QString *error)
{
    // Held through the commit and the record's write, so of two uploads finishing together only
    // one can find uploaded still false.
    const std::lock_guard lock(m_mutex);
    const auto found = m_records.find(uuid);
    if (found == m_records.end() || found->uploaded) {
        file.cancelWriting();
        if (found == m_records.end())
            *error = QStringLiteral("request %1 no longer exists").arg(uuid);
        return found == m_records.end() ? UploadOutcome::Failed : UploadOutcome::AlreadyUploaded;
    }
    // Changes go to a copy; the hash keeps saying "not uploaded" until both file and record are on
    // disk, so after a failure another upload can still complete the request.
    RequestRecord uploaded = *found;
    uploaded.uploaded = true;
    uploaded.sha256 = sha256;
    if (!file.commit()) {
        *error = QStringLiteral("cannot store the upload of %1: %2").arg(uuid, file.errorString());
        return UploadOutcome::Failed;
    }
    if (!writeRecord(uploaded, error)) {
        // The file is already in place by now; it is taken away again because the record does not
        // vouch for it.
        QFile::remove(uploadPath(uploaded));
        return UploadOutcome::Failed;
    }
    *found = uploaded;
    return UploadOutcome::Stored;
}

// Hands out a copy, which stays usable after the lock is released but does not show later changes.
std::optional<RequestRecord> RequestStore::find(const QString &uuid) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_records.constFind(uuid);
    if (found == m_records.cend())
        return std::nullopt;
    return *found;
}

QList<RequestRecord> RequestStore::historyWhere(
    const std::function<bool(const RequestRecord &)> &belongs) const
{
    QList<RequestRecord> history;
    {
        const std::lock_guard lock(m_mutex);
        // belongs runs with m_mutex held, so it must not call back into the store.
        for (const RequestRecord &record : m_records) {
            if (belongs(record))
                history.append(record);
        }
    }
    // Sorting works on the copies, so it needs no lock.
    std::sort(history.begin(), history.end(), newestFirst);
    return history;
}

QList<RequestRecord> RequestStore::historyOf(const QString &appleID) const
{
    return historyWhere([&appleID](const RequestRecord &record) {
        // The empty check keeps REST submissions out even when the Apple ID asked for is empty
        // itself.
        return !record.appleID.isEmpty() && record.appleID.compare(appleID, Qt::CaseInsensitive) == 0;
    });
}

QList<RequestRecord> RequestStore::historyOfTeam(const QString &teamID) const
{
    return historyWhere([&teamID](const RequestRecord &record) { return record.teamID == teamID; });
}

// Comes in the hash's order, not by date. A submission still waiting for its upload is left out.
QList<RequestRecord> RequestStore::pending() const
{
    QList<RequestRecord> waiting;
    const std::lock_guard lock(m_mutex);
    for (const RequestRecord &record : m_records) {
        if (record.uploaded && !record.isJudged())
            waiting.append(record);
    }
    return waiting;
}

QString RequestStore::uploadPath(const RequestRecord &record) const
{
    return folder("uploads") + QLatin1Char('/') + record.uuid + QLatin1Char('/') + record.filename;
}

bool RequestStore::finish(const QString &uuid, RequestRecord::Status status, const QByteArray &log,
    const QByteArray &ticket, const QStringList &cdhashes, QString *error)
{
    std::optional<RequestRecord> judged = find(uuid);
    if (!judged) {
        *error = QStringLiteral("request %1 no longer exists").arg(uuid);
        return false;
    }
    // The files are the request's own, so they are written outside the lock: written (and synced)
    // under it, twenty verdicts at once held up every status query for half a second.
    QStringList written;
    const auto write = [&written, error](const QString &path, const QByteArray &bytes) {
        // A ticket file another accepted request shares (the same code) is not this verdict's to take back.
        const bool existed = QFileInfo::exists(path);
        if (!writeWhole(path, bytes, error))
            return false;
        // Only files this call created are listed for removal. The record normally exists already
        // and so stays; if clear() deleted it before the check, the write creates it anew and it
        // is removed below.
        if (!existed)
            written.append(path);
        return true;
    };
    bool ok = write(folder("logs") + QLatin1Char('/') + uuid + QStringLiteral(".json"), log);
    for (const QString &cdhash : cdhashes) {
        // The hash becomes a file name, so one that is not 40 lower-case hex digits is passed over
        // without failing the verdict. After a failed write the remaining tickets are skipped.
        if (ok && cdhashPattern().match(cdhash).hasMatch())
            ok = write(folder("tickets") + QLatin1Char('/') + cdhash, ticket);
    }
    judged->status = status;
    ok = ok && write(recordPath(uuid), QJsonDocument(judged->toJson()).toJson(QJsonDocument::Indented));

    const std::lock_guard lock(m_mutex);
    const auto found = m_records.find(uuid);
    // The second look-up matters because clear() may have run since find(). When a write failed,
    // error already holds its message; only a vanished request needs one here.
    if (!ok || found == m_records.end()) {
        // Forgotten by a reset meanwhile, or half written: nothing of the verdict may stay.
        for (const QString &path : std::as_const(written))
            QFile::remove(path);
        if (ok)
            *error = QStringLiteral("request %1 no longer exists").arg(uuid);
        return false;
    }
    *found = *judged;
    return true;
}

std::optional<QByteArray> RequestStore::log(const QString &uuid) const
{
    // uuid becomes part of a path, so its form is checked before any file is touched.
    if (!uuidPattern().match(uuid).hasMatch())
        return std::nullopt;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_records.constFind(uuid);
        // finish() writes the log before it updates the hash, so a log may already be on disk
        // while its request still counts as in progress.
        if (found == m_records.cend() || !found->isJudged())
            return std::nullopt;
    }
    // Needs no lock: the log is renamed into place whole, and one deleted by clear() gives
    // nullopt.
    return readWhole(folder("logs") + QLatin1Char('/') + uuid + QStringLiteral(".json"));
}

std::optional<QByteArray> RequestStore::ticket(const QString &cdhash) const
{
    // Tickets are stored under lower-case names, so upper-case look-ups find them too. The file
    // alone decides; no record is consulted.
    const QString key = cdhash.toLower();
    if (!cdhashPattern().match(key).hasMatch())
        return std::nullopt;
    const std::lock_guard lock(m_mutex);
    return readWhole(folder("tickets") + QLatin1Char('/') + key);
}

void RequestStore::clear()
{
    const std::lock_guard lock(m_mutex);
    m_records.clear();
    // Raised under the same lock that empties the hash, which is how insertNew() notices the
    // reset. m_lastSequence is not set back, so numbers go on rising.
    ++m_resets;
    for (const char *name : {"requests", "uploads", "logs", "tickets"}) {
        QDir(folder(name)).removeRecursively();
        // Made again at once, since later writes rely on these folders.
        QDir().mkpath(folder(name));
    }
}
