#include "job/VerdictCheck.h"

#include "job/ApplicationContext.h"
#include "job/JobContext.h"
#include "job/Operation.h"
#include "job/TrustSettings.h"
#include "tasks/CodesignCommands.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

struct TicketSlice {
    QString path; // inside the upload, after the upload's own name; empty: the upload itself
    QString arch;
    QString cdhash;
};

QList<TicketSlice> ticketSlices(const QJsonObject &log)
{
    QList<TicketSlice> slices;
    for (const QJsonValue value : log.value(QLatin1String("ticketContents")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QLatin1String("path")).toString();
        slices.append({path.section(QLatin1Char('/'), 1), entry.value(QLatin1String("arch")).toString(),
            entry.value(QLatin1String("cdhash")).toString().toLower()});
    }
    return slices;
}

bool hasWarnings(const QJsonObject &log)
{
    for (const QJsonValue issue : log.value(QLatin1String("issues")).toArray()) {
        if (issue.toObject().value(QLatin1String("severity")).toString() == QLatin1String("warning"))
            return true;
    }
    return false;
}

Failure mismatch(const FailureTitle &title, const QString &text)
{
    return Failure{
        title, text + QStringLiteral(" The item was not stapled and stays in its Submitted folder."), text};
}

// Where a slice of the ticket is in the working copy; empty when it cannot be there (code inside a
// disk image or package uploaded as itself).
QString workingCopyOf(const TicketSlice &slice, const QString &item, bool uploadedItself)
{
    if (slice.path.isEmpty())
        return uploadedItself ? item : QString();
    if (uploadedItself)
        return QString();
    return QFileInfo(item).absolutePath() + QLatin1Char('/') + slice.path;
}

StageFailure checkSlices(Operation &operation, const QJsonObject &log)
{
    JobContext &job = operation.job();
    const QString item = job.appletURL().toLocalFile();
    const bool uploadedItself = job.submitFilePath() == item;
    int checked = 0;
    for (const TicketSlice &slice : ticketSlices(log)) {
        const QString code = workingCopyOf(slice, item, uploadedItself);
        if (code.isEmpty())
            continue;
        const QString where = slice.arch.isEmpty() ? code : QStringLiteral("%1 (%2)").arg(code, slice.arch);
        // clang-format off
        if (!QFileInfo::exists(code))
            return mismatch(FailureTitles::ticketDoesNotMatch, QStringLiteral("Apple's ticket covers %1, which the working copy does not have: the notarized item is not this one.").arg(where));
        const TavoTaskResponse shown = operation.runTool(CodesignCommands::toolPath, CodesignCommands::display(code, slice.arch));
        const QString cdhash = VerdictCheck::cdhashFrom(shown.outputOrErrorString().value_or(QString()));
        // An unsigned disk image or package is ticketed by its content, not by a signature.
        if (slice.path.isEmpty() && cdhash.isEmpty())
            continue;
        if (cdhash != slice.cdhash)
            return mismatch(FailureTitles::ticketDoesNotMatch, QStringLiteral("Apple's ticket covers %1 with code directory hash %2, but the working copy's is %3: the item was changed after the upload, or is not the one notarized.").arg(where, slice.cdhash, cdhash.isEmpty() ? QStringLiteral("missing") : cdhash));
        // clang-format on
        ++checked;
    }
    operation.logString(
        QStringLiteral("The ticket's code matches the working copy (%1 slices checked).").arg(checked));
    return std::nullopt;
}

} // namespace

namespace VerdictCheck {

QString cdhashFrom(const QString &codesignOutput)
{
    static const QRegularExpression line(QStringLiteral("(?m)^CDHash=([0-9A-Fa-f]+)\\s*$"));
    const QRegularExpressionMatch match = line.match(codesignOutput);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

StageFailure check(
    Operation &operation, const PollingRecord &record, const std::optional<QByteArray> &document)
{
    if (!document) {
        operation.logString(QStringLiteral(
            "The notary log could not be read, so the verdict was not checked against the upload."));
        return std::nullopt;
    }
    const QJsonObject log = QJsonDocument::fromJson(*document).object();
    const QString sha256 = log.value(QLatin1String("sha256")).toString();
    // clang-format off
    if (!record.archiveSha256.isEmpty() && sha256.compare(record.archiveSha256, Qt::CaseInsensitive) != 0)
        return mismatch(FailureTitles::notarizedArchiveDiffers, QStringLiteral("Apple notarized a file whose SHA-256 is %1, but the file uploaded for submission %2 has %3: the verdict is not for this upload.").arg(sha256.isEmpty() ? QStringLiteral("not given") : sha256, record.requestUUID, record.archiveSha256));
    if (StageFailure failure = checkSlices(operation, log))
        return failure;
    if (TrustSettings::warningsFail(operation.job().appDelegate().defaults()) && hasWarnings(log))
        return mismatch(FailureTitles::notarizedWithWarnings, QStringLiteral("Apple notarized submission %1 with warnings (see the log), and warnings are set to fail the job.").arg(record.requestUUID));
    // clang-format on
    return std::nullopt;
}

} // namespace VerdictCheck
