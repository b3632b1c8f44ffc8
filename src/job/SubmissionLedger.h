#pragma once

#include "job/NotaryClient.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class Operation;
struct ResumePoint;

// One submission as the ledger keeps it: what was sent, for which item, through which client and
// account, and how far it got. Never a secret: an account is named by its Apple ID and keychain
// item, its API key's id and file (or stored name), or its notarytool profile.
struct SubmissionEntry {
    QString id;
    QString archiveSha256; // hex, of the file as uploaded
    QString archivePath; // the file sent (a zip archive is deleted once sent)
    QString itemPath; // the signed item, in its working folder
    QString originalFileName; // the user's item beside that folder
    bool uploadedDiskImage = false; // a disk image made for the submission
    QString client; // "altool", "api", "notarytool"
    NotaryCredentials credentials;
    double pollingDelay = 30;
    QString state;
    QDateTime created;
    QDateTime updated;

    // "apple-id", "api-key" or "profile", and the name the account goes by.
    QString credentialKind() const;
    QString credentialName() const;
    // Apple has not given its verdict, or the job stopped before it came.
    bool inProgress() const;
};

// The states an entry goes through.
namespace SubmissionStates {
inline const QString waiting = QStringLiteral("waiting"); // the id arrived; the verdict is awaited
inline const QString stillProcessing = QStringLiteral("still processing"); // the job's deadline passed
inline const QString cancelled = QStringLiteral("cancelled"); // the user stopped waiting
inline const QString accepted = QStringLiteral("accepted");
inline const QString notarized = QStringLiteral("notarized"); // accepted and stapled
inline const QString ticketNotPublished = QStringLiteral("ticket not published");
inline const QString mismatch = QStringLiteral("verdict mismatch"); // accepted, but not for this item
inline const QString invalid = QStringLiteral("invalid");
inline const QString rejected = QStringLiteral("rejected");
} // namespace SubmissionStates

// Every submission made from this account of the computer, in one file in the XDG data folder
// (CBOR, the binary form of JSON: a relaunch reads ten thousand entries several times faster), rewritten
// whole to a temporary file and renamed (a crash leaves the old or the new ledger) under a lock file, so
// windows and processes never lose each other's entries.
class SubmissionLedger final {
public:
    explicit SubmissionLedger(QString path = standardPath());
    // $XDG_DATA_HOME/org.kestrane.Kestrane/submissions.cbor
    static QString standardPath();
    QString path() const { return m_path; }

    // Every entry, oldest first; an absent ledger has none.
    Result<QList<SubmissionEntry>> entries() const;
    // The entry of that id (none when the ledger has none), or why the ledger cannot be read.
    Result<std::optional<SubmissionEntry>> find(const QString &id) const;
    // An entry of that archive still in progress or accepted at Apple.
    std::optional<SubmissionEntry> activeWithSha256(const QString &sha256) const;

    // Adds the entry, or replaces the one with its id (times kept or set as needed).
    Result<void> record(const SubmissionEntry &entry);
    Result<void> setState(const QString &id, const QString &state);

    // The ledger's bytes for the entries, and back; exposed for the benchmark and tests.
    static QByteArray toBytes(const QList<SubmissionEntry> &entries);
    static Result<QList<SubmissionEntry>> fromBytes(const QByteArray &bytes);

private:
    Result<void> change(const std::function<void(QList<SubmissionEntry> &)> &edit);

    QString m_path;
};

// The job's side of the ledger.
namespace SubmissionTracking {
// Background: the upload's id arrived; the entry is written before anything else can stop the job.
void recordUpload(Operation &operation, const SubmissionEntry &entry);
// Any thread: the submission the operation waits for moved on (no-op without one).
void noteState(Operation &operation, const QString &state);
// What a resumed job starts from.
ResumePoint resumePointOf(const SubmissionEntry &entry);
} // namespace SubmissionTracking
