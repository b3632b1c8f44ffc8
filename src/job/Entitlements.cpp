/*
 * Builds the entitlements for signing and stores them as a property list next to the working copy.
 * The data passes through three steps: boxEntitlements collects the ticked boxes on the main
 * thread, assembleEntitlements lays the extra file's entries over them in the background, and
 * saveEntitlementsDictionary logs and writes the result. The extra file's URL is kept in the job,
 * set by the open panel in doExtraEntitlements and named by the help sheet. Failures go back to
 * the caller as a StageFailure; nothing here shows an alert for them.
 */
#include "job/Entitlements.h"

#include "job/JobContext.h"
#include "job/JobWindow.h"
#include "job/Operation.h"
#include "job/WindowValues.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

const QString entitlementsFileName = QStringLiteral("Entitlements.plist");
const QString damagedText = QStringLiteral("The file is damaged or does not contain a dictionary.");

// clang-format off
const QString helpTitle = QStringLiteral("Extra Entitlements");
const QString helpText = QStringLiteral("If you need to code-sign your app with entitlements not shown here, you can click on the Extra entitlements checkbox and select a .plist file containing them. In the case of conflict, those in the file will override other settings made here.");
const QString activeFileText = QStringLiteral("\n\nThe active extra entitlements file is \u2018%1\u2019.");
// clang-format on

Failure readFailure(const QString &logText)
{
    // Every reading problem shares this title, which a script receives as error 7; the actual
    // cause stands only in the log line.
    return FailureTitles::seeTheLog(FailureTitles::cannotReadExtraEntitlements, logText);
}

QString systemError(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

// The file's bytes, read through one descriptor: its type and size are those of what was opened,
// so a link swapped meanwhile cannot slip a device or a FIFO in.
Result<QByteArray> readRegularFile(const QString &path, const QString &location)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the opening of a FIFO from waiting for a writer, O_NOCTTY keeps a terminal
    // from becoming the process's controlling one, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    const int descriptor = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        // Kept at once, because later calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT)
            return Result<QByteArray>::failure(
                QStringLiteral("The designated extra entitlements file at '%1' is missing.").arg(location));
        if (error == EACCES || error == EPERM)
            return Result<QByteArray>::failure(QStringLiteral(
                "Permission to read the designated extra entitlements file at '%1' has not been granted.")
                                                   .arg(location));
        return Result<QByteArray>::failure(
            QStringLiteral("Failed to read extra entitlements file at '%1': %2")
                .arg(location, systemError(error)));
    }
    // Once the file is open, every failure must leave through here, or the descriptor leaks.
    // Callers turn errno into text as the argument, before close() can change it.
    const auto failure = [&](const QString &reason) {
        ::close(descriptor);
        return Result<QByteArray>::failure(
            QStringLiteral("Failed to read extra entitlements file at '%1': %2").arg(location, reason));
    };
    struct stat info { };
    if (::fstat(descriptor, &info) != 0)
        return failure(systemError(errno));
    // Opening a folder read-only succeeds, so it has to be turned away here. Links were followed
    // by open(): a link to a regular file passes, one to a folder does not.
    if (S_ISDIR(info.st_mode))
        return failure(QStringLiteral("Is a directory"));
    if (!S_ISREG(info.st_mode))
        return failure(QStringLiteral("It is not a regular file (a device, a pipe or a socket)."));
    // Checked before the buffer is allocated. A file of exactly 1048576 bytes is accepted, one of
    // 1048577 is not.
    if (info.st_size > Entitlements::maxExtraFileSize)
        return failure(QStringLiteral("It has %1 bytes; an entitlements file may have at most %2.")
                           .arg(info.st_size)
                           .arg(Entitlements::maxExtraFileSize));
    // One byte more than allowed, so a file that grew since fstat is caught too.
    QByteArray bytes(Entitlements::maxExtraFileSize + 1, Qt::Uninitialized);
    qsizetype total = 0;
    // read() may return fewer bytes than asked for, so it is repeated until the buffer is full or
    // 0 marks the end of the file.
    while (total < bytes.size()) {
        const ssize_t got = ::read(descriptor, bytes.data() + total, size_t(bytes.size() - total));
        // A signal interrupted the call before any byte was read; this is no error and the read is
        // repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failure(systemError(errno));
        if (got == 0)
            break;
        total += got;
    }
    // Reached with 1048577 bytes when the file grew after fstat: the one spare byte was filled.
    if (total > Entitlements::maxExtraFileSize)
        return failure(QStringLiteral("It has more than %1 bytes, the most an entitlements file may have.")
                           .arg(Entitlements::maxExtraFileSize));
    ::close(descriptor);
    // The rest of the buffer was never initialised and must not reach the parser.
    bytes.truncate(total);
    return bytes;
}

Result<PropertyList> readExtraFile(const QUrl &extraFile)
{
    // Used in messages only, in encoded form ("My%20App.plist"); the file is opened by its plain
    // path. A URL that is not a local file has an empty path, which open() rejects with ENOENT, so
    // it is reported as missing.
    const QString location = extraFile.toString(QUrl::FullyEncoded);
    const Result<QByteArray> bytes = readRegularFile(extraFile.toLocalFile(), location);
    if (!bytes)
        return Result<PropertyList>::failure(bytes.error());
    Result<PropertyList> list = PropertyList::fromData(*bytes);
    if (!list)
        return Result<PropertyList>::failure(
            QStringLiteral("Failed to read extra entitlements property list file at '%1': %2")
                .arg(location, list.error()));
    // A property list may also have an array or a single value at its root; merging needs keys.
    if (!list->isDictionary())
        return Result<PropertyList>::failure(
            QStringLiteral("Failed to read extra entitlements property list file at '%1': %2")
                .arg(location, damagedText));
    return list;
}

} // namespace

PropertyList Entitlements::boxEntitlements(const JobContext &job)
{
    PropertyList boxes = PropertyList::dictionary();
    for (const OptionBox &box : OptionBoxes::table) {
        // An unticked box leaves its key out instead of storing false, and boxes that stand for no
        // entitlement are passed over.
        if (const std::optional<QString> key = box.entitlement(); key && job.values().box(box.box))
            boxes.insert(*key, PropertyList(true));
    }
    return boxes;
}

StageFailure Entitlements::assembleEntitlements(
    const PropertyList &boxes, const QUrl &extraFile, PropertyList &entitlements)
{
    // Worked on as a copy, so that the caller's list is assigned only once the file has been read.
    // Boxes {a: true} and a file {a: false, b: 1} give {a: false, b: 1}. The merge goes by
    // top-level key: a nested value from the file replaces the box's value as a whole.
    PropertyList assembled = boxes;
    if (!extraFile.isEmpty()) {
        const Result<PropertyList> extra = readExtraFile(extraFile);
        if (!extra)
            return readFailure(extra.error());
        // The file wins over the boxes.
        for (const QString &key : extra->keys())
            assembled.insert(key, extra->value(key));
    }
    entitlements = assembled;
    return std::nullopt;
}

QString Entitlements::entitlementsFilePath(const JobContext &job)
{
    // path() is the part before the last slash: "/work/My.app" gives "/work/Entitlements.plist".
    // The applet path must not end in a slash, or the result would lie inside the bundle.
    return QFileInfo(job.appletURL().toLocalFile()).path() + QLatin1Char('/') + entitlementsFileName;
}

StageFailure Entitlements::saveEntitlementsDictionary(
    Operation &operation, const PropertyList &entitlements, const QUrl &extraFile)
{
    // Logged before anything is written, so the log shows the entitlements even when saving them
    // fails.
    const QString description = QString::fromUtf8(entitlements.toOpenStep());
    if (extraFile.isEmpty())
        operation.logToFile(QStringLiteral("Entitlements: %1").arg(description));
    else
        operation.logToFile(QStringLiteral("Entitlements, including those in the file '%1': %2")
                                .arg(extraFile.toLocalFile(), description));

    // These bytes are only a test; writeFile below gets the list itself. The test gives a list
    // that cannot be expressed as XML its own title, with script error 1107, apart from a failed
    // write, which reaches scripts as 7.
    const QByteArray xml = entitlements.toXml();
    if (xml.isEmpty())
        return FailureTitles::seeTheLog(FailureTitles::cannotCreateEntitlements,
            QStringLiteral("Failed to create entitlements property list: %1")
                .arg(QStringLiteral("The entitlements could not be written as a property list.")));
    if (const Result<void> written =
            entitlements.writeFile(entitlementsFilePath(operation.job()), PropertyList::Format::Xml);
        !written)
        return FailureTitles::seeTheLog(FailureTitles::cannotSaveEntitlements,
            QStringLiteral("Failed to save entitlements file: %1").arg(written.error()));
    return std::nullopt;
}

void Entitlements::doExtraEntitlements(JobContext &job)
{
    JobWindow *window = job.window();
    if (!window)
        return;
    // The returned value has to go back through endInteraction, so the callback does that for a
    // cancelled panel as well as for a chosen file.
    const QString found = job.beginInteraction();
    JobWindow::OpenPanelOptions options;
    options.message = QStringLiteral("Choose an entitlements property list file");
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowedFileTypes = {QStringLiteral("plist")};
    // The callback may run after the job is gone; the guarded pointer is then null and the
    // callback does nothing.
    QPointer<JobContext> guard(&job);
    window->showOpenPanel(options, [guard, found](const QList<QUrl> &chosen) {
        if (!guard)
            return;
        // A cancelled panel delivers an empty list. URL and box are set together, so that after
        // the panel a ticked box goes with a file and an unticked one with an empty URL.
        guard->setExtraEntitlementsURL(chosen.isEmpty() ? QUrl() : chosen.first());
        guard->values().setBox(Box::extraEntitlementsButton, !chosen.isEmpty());
        // A run under way keeps its flags and its word; an idle job becomes "ready".
        guard->endInteraction(found);
    });
}

void Entitlements::doExtraEntitlementsHelp(JobContext &job)
{
    if (JobWindow *window = job.window())
        window->endEditing();
    const QUrl extraFile = job.extraEntitlementsURL();
    const QString text =
        extraFile.isEmpty() ? helpText : helpText + activeFileText.arg(extraFile.toLocalFile());
    QPointer<JobContext> guard(&job);
    // Whichever button closes the sheet, the focus goes to the provider name field. Job and window
    // are both checked again, since either may have gone while the sheet was open.
    job.showSheet(helpTitle, text, {}, [guard](int) {
        if (guard && guard->window())
            guard->window()->focusField(QStringLiteral("providerNameField"));
    });
}
