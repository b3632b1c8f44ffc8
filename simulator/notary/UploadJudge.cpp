#include "UploadJudge.h"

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
const QString unpackedFolderName = QStringLiteral("unpacked");
const QByteArray zipLocalHeader("PK\x03\x04", 4);
const QByteArray zipEmptyArchive("PK\x05\x06", 4);
const QString unreadableUploadMessage =
    QStringLiteral("The file is not a valid zip archive, disk image or installer package.");

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString inArchive(const QString &filename, const QString &path)
{
    return path.isEmpty() ? filename : filename + QLatin1Char('/') + path;
}

QJsonValue issuesJson(const QList<Signature::CodeIssue> &issues, const QString &filename)
{
    if (issues.isEmpty())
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
    const QByteArray start = file.read(zipLocalHeader.size());
    return start == zipLocalHeader || start == zipEmptyArchive;
}

Signature::Judgement judgeContents(
    const RequestRecord &record, const QString &uploadPath, const QString &scratchFolder)
{
    const QStringList teams{record.teamID};
    if (!isZip(uploadPath))
        return Signature::judgeFile(uploadPath, teams, scratchFolder);
    const QString unpacked = scratchFolder + QLatin1Char('/') + unpackedFolderName;
    QString error;
    if (!ZipExtractor::extract(uploadPath, unpacked, &error)) {
        Signature::CodeIssue issue;
        issue.message = unreadableUploadMessage;
        Signature::Judgement broken;
        broken.issues.append(issue);
        return broken;
    }
    return Signature::judgeTree(unpacked, teams);
}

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

JudgedUpload judgeUpload(const RequestRecord &record, const QString &uploadPath, const QString &scratchFolder,
    Scenario::Verdict forcedVerdict)
{
    removeTree(scratchFolder);
    QDir().mkpath(scratchFolder);
    const Signature::Judgement judgement = judgeContents(record, uploadPath, scratchFolder);
    removeTree(scratchFolder);

    const bool accepted = acceptedBy(judgement, forcedVerdict);
    JudgedUpload judged;
    judged.status = accepted ? RequestRecord::Status::Accepted : RequestRecord::Status::Invalid;
    QJsonObject log{{"logFormatVersion", logFormatVersion}, {"jobId", record.uuid},
        {"status", accepted ? QStringLiteral("Accepted") : QStringLiteral("Invalid")},
        {"statusSummary",
            accepted ? QStringLiteral("Ready for distribution")
                     : QStringLiteral("Archive contains critical validation errors")},
        {"statusCode", accepted ? 0 : invalidLogStatusCode}, {"archiveFilename", record.filename},
        {"uploadDate", record.uploadDate.toUTC().toString(Qt::ISODate)}, {"sha256", record.sha256},
        {"ticketContents", QJsonValue::Null}, {"issues", issuesJson(judgement.issues, record.filename)}};
    if (accepted) {
        judged.cdhashes = judgement.cdhashes();
        log.insert(
            QStringLiteral("ticketContents"), ticketContentsJson(judgement.ticketContents, record.filename));
        const Signature::Ticket ticket{record.uuid, QDateTime::currentDateTimeUtc(), judged.cdhashes};
        judged.ticket = ticket.toBytes();
    }
    judged.log = QJsonDocument(log).toJson(QJsonDocument::Indented);
    return judged;
}
