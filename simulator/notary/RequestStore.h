#pragma once

#include "RequestRecord.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

class QSaveFile;

// The service's persistent state under the state folder. Every file is written whole to a
// temporary file and renamed into place, so a crash leaves either the old or the new version:
//   requests/UUID.json    the request record
//   uploads/UUID/NAME     the uploaded file
//   logs/UUID.json        the log document, once judged
//   tickets/CDHASH        the ticket for accepted code
// A request counts once its record exists; its upload is written before it, its log and tickets
// before its judged record, so a request found in progress after a crash is simply judged again.
// Safe to use from many threads.
class RequestStore final {
public:
    explicit RequestStore(const QString &stateFolder);

    // Reads every request record; unreadable records are skipped and named in warnings.
    bool load(QStringList *warnings, QString *error);

    // Stores the upload and a new record for it (uuid, sequence and sha256 are filled in).
    std::optional<RequestRecord> addUpload(RequestRecord draft, const QByteArray &bytes, QString *error);
    // Stores a REST submission that waits for its upload (draft.uuid set by the caller, since
    // its upload grant names it); uploaded is false, sequence filled in.
    std::optional<RequestRecord> addSubmission(RequestRecord draft, QString *error);
    static QString newUuid();

    // Ends a streamed upload written into file (opened on uploadPath()): the first complete
    // upload is committed and marks the submission uploaded with the file's sha256; a later
    // one is dropped, so a retried PUT never replaces what is being judged.
    enum class UploadOutcome { Stored, AlreadyUploaded, Failed };
    UploadOutcome completeUpload(const QString &uuid, QSaveFile &file, const QString &sha256, QString *error);

    std::optional<RequestRecord> find(const QString &uuid) const;
    // The account's requests, newest first.
    QList<RequestRecord> historyOf(const QString &appleID) const;
    // The team's requests, newest first: what the REST API lists.
    QList<RequestRecord> historyOfTeam(const QString &teamID) const;
    // Requests uploaded and not yet judged.
    QList<RequestRecord> pending() const;

    QString uploadPath(const RequestRecord &record) const;

    // Records the verdict: the log, a ticket under every cdhash, then the judged record. False
    // when the request is gone (the state was reset meanwhile) or a write failed.
    bool finish(const QString &uuid, RequestRecord::Status status, const QByteArray &log,
        const QByteArray &ticket, const QStringList &cdhashes, QString *error);

    std::optional<QByteArray> log(const QString &uuid) const;
    std::optional<QByteArray> ticket(const QString &cdhash) const;

    // Forgets every request, its files and every ticket.
    void clear();

private:
    QString folder(const char *name) const;
    QString recordPath(const QString &uuid) const;
    bool writeRecord(const RequestRecord &record, QString *error) const;
    QList<RequestRecord> historyWhere(const std::function<bool(const RequestRecord &)> &belongs) const;
    std::optional<RequestRecord> insertNew(RequestRecord draft, QString *error);

    QString m_stateFolder;
    mutable std::mutex m_mutex;
    QHash<QString, RequestRecord> m_records;
    qint64 m_lastSequence = 0;
    // Counts clear() calls, so a record written outside the lock is not put back after a reset.
    quint64 m_resets = 0;
};
