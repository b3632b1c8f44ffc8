/*
 * Decides whether an accepted submission may go on to stapling, by comparing the notary log with
 * the upload and the code on disk. check() reads the log through logFacts(), compares the
 * archive's SHA-256, then lets checkSlices() run codesign on each listed slice, and looks at
 * warnings last. SliceLocator finds the code of a slice and opens the upload at most once for the
 * whole run. A returned Failure stops at the first problem; nullopt means no objection, which
 * includes a log that could not be read.
 */
#include "job/VerdictCheck.h"

#include "job/ApplicationContext.h"
#include "job/JobContext.h"
#include "job/Operation.h"
#include "job/ToolErrorText.h"
#include "job/TrustSettings.h"
#include "job/UploadedContents.h"
#include "tasks/CodesignCommands.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

using VerdictCheck::TicketSlice;

// The text is passed twice: once with the sentence on where the item stays, once bare.
Failure mismatch(const FailureTitle &title, const QString &text)
{
    return Failure{
        title, text + QStringLiteral(" The item was not stapled and stays in its Submitted folder."), text};
}

// The code of one slice, read as a Mac reads it; its cdhash, empty when there is none.
// The slice's cdhash as codesign shows it; a codesign that failed, in its words, names where.
Result<QString> shownCdhash(
    Operation &operation, const QString &code, const QString &arch, const QString &where)
{
    const TavoTaskResponse shown =
        operation.runTool(CodesignCommands::toolPath, CodesignCommands::display(code, arch));
    // Two outcomes must stay apart for the caller: a codesign that failed is a failure here, while
    // one that succeeded without printing a CDHash line is a success holding an empty string.
    if (shown.status != 0)
        return Result<QString>::failure(
            toolErrorText(QStringLiteral("in codesign showing the signature of %1").arg(where), shown));
    return VerdictCheck::cdhashFrom(shown.outputOrErrorString().value_or(QString()));
}

// The upload's own slice (a disk image's or package's signature) is the file itself; any other
// lies inside it. Opened once, when the first slice inside is met.
class SliceLocator final {
public:
    SliceLocator(Operation &operation, QString upload, QString item)
        : m_operation(operation)
        , m_upload(std::move(upload))
        , m_item(std::move(item))
    {
    }
    Result<QString> codeOf(const TicketSlice &slice)
    {
        // Answered before anything is opened, so a ticket that lists just the upload itself never
        // mounts or expands it.
        if (slice.path.isEmpty())
            return m_upload;
        // Kept in the member rather than a local: the mount or scratch folder has to last while
        // codesign reads the returned path, and later slices reuse it.
        if (!m_contents) {
            Result<std::unique_ptr<UploadedContents>> opened =
                UploadedContents::open(m_operation, m_upload, m_item);
            if (!opened)
                return Result<QString>::failure(opened.error());
            m_contents = std::move(opened).value();
        }
        // An entry that is not found comes back as a success with an empty path, which checkSlices
        // reports as missing code and not as an upload that failed to open.
        return m_contents->locate(slice.path);
    }
    // How a slice is named to the user: its place in the working copy, or inside the upload.
    QString describe(const TicketSlice &slice, const QString &code) const
    {
        // A path on disk is shown for a zip archive, where it lies in the working copy. For an
        // image or package it would be a passing mount or scratch path, so the log's path is given
        // with the upload's name, as it is when nothing was found. With arch "arm64" the text ends
        // in " (arm64)".
        QString where = code;
        const bool insideTheFile = m_contents && m_contents->kind() != UploadedContents::Kind::ZipArchive;
        if (!slice.path.isEmpty() && (code.isEmpty() || insideTheFile))
            where = QStringLiteral("'%1' in '%2'").arg(slice.path, m_upload);
        return slice.arch.isEmpty() ? where : QStringLiteral("%1 (%2)").arg(where, slice.arch);
    }

private:
    Operation &m_operation;
    QString m_upload;
    QString m_item;
    std::unique_ptr<UploadedContents> m_contents;
};

StageFailure checkSlices(Operation &operation, const QList<TicketSlice> &slices)
{
    JobContext &job = operation.job();
    // Lives until this function returns, so whichever way the loop ends, its destructor closes the
    // upload.
    SliceLocator locator(operation, job.submitFilePath(), job.appletURL().toLocalFile());
    int checked = 0;
    for (const TicketSlice &slice : slices) {
        const Result<QString> code = locator.codeOf(slice);
        // clang-format off
        if (!code)
            return mismatch(FailureTitles::ticketNotChecked, QStringLiteral("The upload could not be opened to compare its code with Apple's ticket: %1").arg(code.error()));
        const QString where = locator.describe(slice, *code);
        if (code->isEmpty() || !QFileInfo::exists(*code))
            return mismatch(FailureTitles::ticketDoesNotMatch, QStringLiteral("Apple's ticket covers %1, which the working copy does not have: the notarized item is not this one.").arg(where));
        const Result<QString> shown = shownCdhash(operation, *code, slice.arch, where);
        // A failed codesign is folded into an empty hash first, because codesign also fails on an
        // unsigned file. The order of the next two tests matters: the upload itself is let through
        // without a hash, and is not counted, before the failure is reported for other slices.
        const QString cdhash = shown ? *shown : QString();
        // An unsigned disk image or package is ticketed by its content, not by a signature.
        if (slice.path.isEmpty() && cdhash.isEmpty())
            continue;
        // A codesign that failed says nothing of the code: the check failed, not the ticket.
        if (!shown)
            return mismatch(FailureTitles::errorVerifyingCodeSigning, shown.error());
        // A plain comparison is enough because logFacts() and cdhashFrom() both lower the case.
        // Code inside the upload that shows no hash gets here with an empty string and is reported
        // as "missing".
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

std::optional<LogFacts> logFacts(const QByteArray &document)
{
    // Text that does not parse gives a null document, which is not an object either, so both cases
    // end in nullopt.
    const QJsonDocument parsed = QJsonDocument::fromJson(document);
    if (!parsed.isObject())
        return std::nullopt;
    const QJsonObject log = parsed.object();
    LogFacts facts;
    facts.sha256 = log.value(QLatin1String("sha256")).toString();
    // A missing or null ticketContents reads as an empty array and leaves no slices to compare.
    for (const QJsonValue value : log.value(QLatin1String("ticketContents")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QLatin1String("path")).toString();
        // The first part is the upload's own name and is dropped:
        // "App.zip/App.app/Contents/MacOS/App" becomes "App.app/Contents/MacOS/App", and "App.dmg"
        // alone becomes empty, which stands for the upload itself.
        facts.slices.append({path.section(QLatin1Char('/'), 1), entry.value(QLatin1String("arch")).toString(),
            entry.value(QLatin1String("cdhash")).toString().toLower()});
    }
    for (const QJsonValue issue : log.value(QLatin1String("issues")).toArray()) {
        if (issue.toObject().value(QLatin1String("severity")).toString() == QLatin1String("warning"))
            facts.hasWarnings = true;
    }
    return facts;
}

QString cdhashFrom(const QString &codesignOutput)
{
    // Anchored at the line start, so lines such as "CandidateCDHash sha256=..." do not match.
    // "CDHash=0A1B" gives "0a1b".
    static const QRegularExpression line(QStringLiteral("(?m)^CDHash=([0-9A-Fa-f]+)\\s*$"));
    const QRegularExpressionMatch match = line.match(codesignOutput);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

StageFailure check(
    Operation &operation, const PollingRecord &record, const std::optional<QByteArray> &document)
{
    // A log that was not fetched and one that does not parse are treated alike: the check is
    // skipped and the job goes on.
    const std::optional<LogFacts> facts = document ? logFacts(*document) : std::nullopt;
    if (!facts) {
        operation.logString(QStringLiteral(
            "The notary log could not be read, so the verdict was not checked against the upload."));
        return std::nullopt;
    }
    const LogFacts &log = *facts;
    // Compared only when the record holds a hash of the archive. If it does, a log without a
    // sha256 fails as "not given" rather than passing.
    const QString &sha256 = log.sha256;
    // clang-format off
    if (!record.archiveSha256.isEmpty() && sha256.compare(record.archiveSha256, Qt::CaseInsensitive) != 0)
        return mismatch(FailureTitles::notarizedArchiveDiffers, QStringLiteral("Apple notarized a file whose SHA-256 is %1, but the file uploaded for submission %2 has %3: the verdict is not for this upload.").arg(sha256.isEmpty() ? QStringLiteral("not given") : sha256, record.requestUUID, record.archiveSha256));
    if (StageFailure failure = checkSlices(operation, log.slices))
        return failure;
    // Tested last, so a wrong file or changed code is reported under its own title even when the
    // log has warnings too.
    if (TrustSettings::warningsFail(operation.job().appDelegate().defaults()) && log.hasWarnings)
        return mismatch(FailureTitles::notarizedWithWarnings, QStringLiteral("Apple notarized submission %1 with warnings (see the log), and warnings are set to fail the job.").arg(record.requestUUID));
    // clang-format on
    return std::nullopt;
}

} // namespace VerdictCheck
