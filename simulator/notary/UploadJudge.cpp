/*
 * Turns one stored upload into a verdict: a status, a JSON log and, for accepted code, a ticket.
 * The upload is sorted by its content first; a file of the wrong kind, a writable disk image and a
 * broken or empty zip each become a judgement with a single issue, while the rest goes to the
 * signature rules, zips after unpacking. The scenario is applied afterwards: the forced verdict,
 * the shape of an accepted log's issues, then either the unconfigured team, which overrides the
 * verdict, or the log's deliberate misstatement. Ticket and cdhashes come from the judgement, so a
 * misstated log leaves them as judged.
 */
#include "UploadJudge.h"

#include "DiskImage.h"
#include "FlatPackage.h"
#include "Signature.h"
#include "ZipExtractor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const int logFormatVersion = 1;
const int invalidLogStatusCode = 4000;
const int teamNotConfiguredLogStatusCode = 7000;
const qint64 submittableCheckBytes = 4096;
const QString unpackedFolderName = QStringLiteral("unpacked");
const QByteArray zipLocalHeader("PK\x03\x04", 4);
// A zip without entries starts with its end-of-directory record, as it has no local header. It
// counts as a zip here so that it gets the message for empty archives.
const QByteArray zipEmptyArchive("PK\x05\x06", 4);
const QString unreadableUploadMessage =
    QStringLiteral("The file is not a valid zip archive, disk image or installer package.");
const QString emptyArchiveMessage = QStringLiteral("The archive contains no files.");
const QString writableImageMessage =
    QStringLiteral("Unsupported disk image format %1: only read-only disk images can be notarized.");
const QString oldSdkWarning = QStringLiteral("The binary uses an SDK older than the 10.9 SDK.");

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Log paths start with the upload's name: "App.zip" and "App.app/Contents" give
// "App.zip/App.app/Contents". An empty path stands for the upload itself and gives "App.zip".
QString inArchive(const QString &filename, const QString &path)
{
    return path.isEmpty() ? filename : filename + QLatin1Char('/') + path;
}

// With no issues the log says null or [], as nullWhenNone chooses; a client has to cope with both.
QJsonValue issuesJson(const QList<Signature::CodeIssue> &issues, const QString &filename, bool nullWhenNone)
{
    if (issues.isEmpty() && nullWhenNone)
        return QJsonValue::Null;
    QJsonArray array;
    for (const Signature::CodeIssue &issue : issues)
        array.append(QJsonObject{{"severity", issue.severity}, {"code", QJsonValue::Null},
            {"path", inArchive(filename, issue.path)}, {"message", issue.message},
            {"docUrl", orNull(issue.docUrl)}, {"architecture", orNull(issue.architecture)}});
    return array;
}

QJsonValue ticketContentsJson(const QList<Signature::TicketEntry> &entries, const QString &filename)
{
    QJsonArray array;
    for (const Signature::TicketEntry &entry : entries)
        array.append(
            QJsonObject{{"path", inArchive(filename, entry.path)}, {"digestAlgorithm", entry.digestAlgorithm},
                {"cdhash", entry.cdhash}, {"arch", entry.architecture}});
    return array;
}

// Scratch trees may hold read-only folders: open them up before removing.
void removeTree(const QString &path)
{
    QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        // setPermissions follows links, so a link to a folder is skipped; otherwise the mode of a
        // folder outside the scratch tree could change.
        if (!it.fileInfo().isSymLink())
            QFile::setPermissions(
                folder, QFile::permissions(folder) | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOwner);
    }
    QDir(path).removeRecursively();
}

bool isZip(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than four bytes yields a shorter array, which equals neither signature.
    const QByteArray start = file.read(zipLocalHeader.size());
    return start == zipLocalHeader || start == zipEmptyArchive;
}

// Puts a refusal into the form of a judgement, so that it is logged like a finding in the code.
// The issue has no path, so the log names the upload itself.
Signature::Judgement refusedWith(const QString &message)
{
    Signature::CodeIssue issue;
    issue.message = message;
    Signature::Judgement refused;
    refused.issues.append(issue);
    return refused;
}

QByteArray fileStart(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(submittableCheckBytes) : QByteArray();
}

bool isEmptyFolder(const QString &path)
{
    // Hidden and System are needed so that an archive holding only dot files or dangling links
    // does not count as empty.
    return QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

Signature::Judgement judgeContents(
    const RequestRecord &record, const QString &uploadPath, const QString &scratchFolder)
{
    const QStringList teams{record.teamID};
    // altool's uploads are refused by kind before they get here; a REST submission's S3 upload is not.
    if (!isSubmittableUpload(fileStart(uploadPath)))
        return refusedWith(unreadableUploadMessage);
    // Only an image that can be read and has a writable format is refused here. One that cannot be
    // read falls through and is left to judgeFile.
    if (DiskImage::isDiskImage(uploadPath)) {
        const auto image = DiskImage::read(uploadPath);
        if (image && !DiskImage::isReadOnlyFormat(image->format()))
            return refusedWith(writableImageMessage.arg(image->format()));
    }
    if (!isZip(uploadPath))
        return Signature::judgeFile(uploadPath, teams, scratchFolder);
    // The extractor creates its destination itself and fails if it exists, so it gets a subfolder
    // rather than the scratch folder, which is already there.
    const QString unpacked = scratchFolder + QLatin1Char('/') + unpackedFolderName;
    QString error;
    if (!ZipExtractor::extract(uploadPath, unpacked, &error))
        return refusedWith(unreadableUploadMessage);
    // An archive holding nothing but a folder is not empty by this test and goes on to be judged.
    if (isEmptyFolder(unpacked))
        return refusedWith(emptyArchiveMessage);
    return Signature::judgeTree(unpacked, teams);
}

// The issues of an accepted log, as the scenario shapes them: the findings as judged (null when
// none), none at all ([]), or warnings only (the findings turned into warnings, or one warning).
QJsonValue acceptedIssues(
    const Signature::Judgement &judgement, const RequestRecord &record, AcceptedLogIssues shape)
{
    switch (shape) {
    case AcceptedLogIssues::AsJudged:
        break;
    case AcceptedLogIssues::Empty:
        return QJsonArray();
    case AcceptedLogIssues::Warnings: {
        // Works on a copy, since the judgement is still needed for the ticket.
        QList<Signature::CodeIssue> warnings = judgement.issues;
        if (warnings.isEmpty()) {
            Signature::CodeIssue warning;
            warning.message = oldSdkWarning;
            // The made-up warning points at the first piece of code in the ticket, if there is
            // one; otherwise its path is empty and the log names the upload.
            if (!judgement.ticketContents.isEmpty()) {
                warning.path = judgement.ticketContents.first().path;
                warning.architecture = judgement.ticketContents.first().architecture;
            }
            warnings.append(warning);
        }
        for (Signature::CodeIssue &warning : warnings)
            warning.severity = QStringLiteral("warning");
        return issuesJson(warnings, record.filename, false);
    }
    }
    return issuesJson(judgement.issues, record.filename, true);
}

// The hex text with its last digit changed: a digest that is plainly not the one judged.
QString altered(const QString &hex)
{
    if (hex.isEmpty())
        return QStringLiteral("0");
    QString result = hex;
    // A last digit of 0 becomes 1 and any other becomes 0, so the result always differs and stays
    // hex: "3f" gives "30", "30" gives "31".
    result.back() = result.back() == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    return result;
}

// What the scenario makes the log misstate: the upload's sha256, or the last slice's cdhash.
void misstate(QJsonObject &log, LogMismatch mismatch)
{
    if (mismatch == LogMismatch::Sha256) {
        log.insert(QStringLiteral("sha256"), altered(log.value(QStringLiteral("sha256")).toString()));
        return;
    }
    QJsonArray contents = log.value(QStringLiteral("ticketContents")).toArray();
    // Without a mismatch, or with no slice to misstate, the log stays as it is.
    if (mismatch != LogMismatch::Cdhash || contents.isEmpty())
        return;
    QJsonObject last = contents.last().toObject();
    last.insert(QStringLiteral("cdhash"), altered(last.value(QStringLiteral("cdhash")).toString()));
    // The JSON values taken out above are copies, so the changed slice has to go back into the
    // array and the array back into the log.
    contents.replace(contents.size() - 1, last);
    log.insert(QStringLiteral("ticketContents"), contents);
}

// A forced verdict wins over the findings without changing them: a forced Accepted may still list
// errors, and a forced Invalid may have null issues.
bool acceptedBy(const Signature::Judgement &judgement, Scenario::Verdict forcedVerdict)
{
    switch (forcedVerdict) {
    case Scenario::Verdict::Accepted:
        return true;
    case Scenario::Verdict::Invalid:
        return false;
    case Scenario::Verdict::Judge:
        break;
    }
    return judgement.accepted();
}

} // namespace

bool isSubmittableUpload(const QByteArray &bytes)
{
    return bytes.startsWith(zipLocalHeader) || bytes.startsWith(zipEmptyArchive)
        || DiskImage::startsAsDiskImage(bytes) || FlatPackage::startsAsFlatPackage(bytes);
}

// The scratch folder is wiped before and after judging, so it must hold nothing that is needed
// elsewhere.
JudgedUpload judgeUpload(const RequestRecord &record, const QString &uploadPath, const QString &scratchFolder,
    const Scenario &scenario)
{
    // Leftovers of an interrupted run would make the extractor fail on its existing destination,
    // and a sound zip would be logged as unreadable.
    removeTree(scratchFolder);
    QDir().mkpath(scratchFolder);
    const Signature::Judgement judgement = judgeContents(record, uploadPath, scratchFolder);
    removeTree(scratchFolder);

    const bool accepted = acceptedBy(judgement, scenario.forcedVerdict);
    JudgedUpload judged;
    judged.status = accepted ? RequestRecord::Status::Accepted : RequestRecord::Status::Invalid;
    // The log starts out complete for both verdicts, with null ticketContents; the branches below
    // overwrite only what differs.
    QJsonObject log{{"logFormatVersion", logFormatVersion}, {"jobId", record.uuid},
        {"status", accepted ? QStringLiteral("Accepted") : QStringLiteral("Invalid")},
        {"statusSummary",
            accepted ? QStringLiteral("Ready for distribution")
                     : QStringLiteral("Archive contains critical validation errors")},
        {"statusCode", accepted ? 0 : invalidLogStatusCode}, {"archiveFilename", record.filename},
        {"uploadDate", record.uploadDate.toUTC().toString(Qt::ISODate)}, {"sha256", record.sha256},
        {"ticketContents", QJsonValue::Null},
        {"issues",
            accepted ? acceptedIssues(judgement, record, scenario.acceptedLogIssues)
                     : issuesJson(judgement.issues, record.filename, true)}};
    // Tested before accepted, so even a forced Accepted ends as Rejected here, and the ticket and
    // cdhashes stay empty.
    if (scenario.teamNotConfigured) {
        // The team's own state, not the upload's: nothing was judged, so nothing is listed.
        judged.status = RequestRecord::Status::Rejected;
        log.insert(QStringLiteral("status"), QStringLiteral("Rejected"));
        log.insert(QStringLiteral("statusSummary"),
            QStringLiteral(
                "Team is not yet configured for notarization. Please contact Apple Developer Program "
                "Support at https://developer.apple.com/support."));
        log.insert(QStringLiteral("statusCode"), teamNotConfiguredLogStatusCode);
        log.insert(QStringLiteral("issues"), QJsonValue::Null);
    } else if (accepted) {
        judged.cdhashes = judgement.cdhashes();
        log.insert(
            QStringLiteral("ticketContents"), ticketContentsJson(judgement.ticketContents, record.filename));
        const Signature::Ticket ticket{record.uuid, QDateTime::currentDateTimeUtc(), judged.cdhashes};
        judged.ticket = ticket.toBytes();
        // Comes last, because it alters entries inserted above. The ticket is already built from
        // the judged hashes, so only the log disagrees.
        misstate(log, scenario.logMismatch);
    }
    judged.log = QJsonDocument(log).toJson(QJsonDocument::Indented);
    return judged;
}
