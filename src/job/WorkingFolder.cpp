/*
 * Gives a job a folder of its own beside the user's item, fills it with a copy and renames it as
 * the run advances. claim() and the refusals come first; createWorkingFolderAndLog() then clears
 * the place, opens the log and copies the item in, and runStagesInFolder() works through the
 * stages and marks a run that stops early. The job's appletURL ties these steps together: it is
 * pointed at the copy, and renameWorkingFolderWith() derives the current folder from it and
 * updates it after a move. Claims live in one table shared by the jobs, guarded by claimsMutex.
 */
#include "job/WorkingFolder.h"

#include "job/JobContext.h"
#include "job/Operation.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QUrl>

using FailureTitles::seeTheLog;

namespace {

const QString logFileName = QStringLiteral("Submission Log.txt");
// suffixesMade is built from these strings at start-up, in order of definition, so they must stay
// above it.
const QString workingSuffix = QStringLiteral("Working");
const QString failedSuffix = QStringLiteral("Failed");
const QString oldSuffix = QStringLiteral(" - old");
// Every folder suffix a run may give: the working folder's, the renamed folder's (and its
// " - old" fallback beside an untrashable older one), and the original's keeper inside it.
const QStringList suffixesMade{workingSuffix, QStringLiteral("Unmodified Original"),
    QStringLiteral("Submitted"), QStringLiteral("Notarized"), QStringLiteral("Signed"), failedSuffix,
    QStringLiteral("Submitted") + oldSuffix, QStringLiteral("Notarized") + oldSuffix,
    QStringLiteral("Signed") + oldSuffix, failedSuffix + oldSuffix};
const QString asterisks(88, QLatin1Char('*'));

// Working folders held by running jobs: canonical folder path -> the job and its claims.
struct Holder {
    QString jobID;
    // Counts Claim objects, not copies of their shared pointers; the entry is erased when it falls
    // to zero.
    int claims = 0;
};
// Guards claimedFolders, since ~Claim runs on whichever thread drops the last copy.
QMutex claimsMutex;
QHash<QString, Holder> claimedFolders;

// The folder's path with its parent resolved, so two spellings of one place compare equal.
QString claimKey(const QString &itemPath)
{
    // The key is the folder, not the item: "a.zip" and "a.dmg" in one place both need "a -
    // Working", so they exclude each other. Only the parent is resolved, because the folder itself
    // may not exist yet and would then have no canonical path.
    const QString folder = WorkingFolder::workingFolderFor(itemPath);
    const QFileInfo parent(QFileInfo(folder).path());
    const QString canonicalParent = parent.canonicalFilePath();
    return (canonicalParent.isEmpty() ? parent.absoluteFilePath() : canonicalParent) + QLatin1Char('/')
        + QFileInfo(folder).fileName();
}

Failure placeRefusal(const QString &text)
{
    return Failure{FailureTitles::cannotCreateWorkingFolder, text, text};
}

// Checked before anything is removed or made, so such an item fails with its reason named.
StageFailure nameTooLong(const QString &itemPath)
{
    // With a limit of 255 bytes, a base name of 233 just passes, as " - Unmodified Original" adds
    // 22; at 234 it is refused, although " - Working" would still fit. A suffix newly used for
    // renaming must join suffixesMade to be covered.
    const QFileInfo item(itemPath);
    const qsizetype longest = FileTree::longestName(item.path());
    for (const QString &suffix : suffixesMade) {
        const QString name = QFileInfo(WorkingFolder::folderBeside(itemPath, suffix)).fileName();
        // The limit counts bytes of the encoded name, so an accented letter may use up more than
        // one.
        if (QFile::encodeName(name).size() <= longest)
            continue;
        const QString what =
            suffix == workingSuffix ? QStringLiteral("the working folder") : QStringLiteral("the folder");
        return placeRefusal(QStringLiteral("Cannot create %1 '%2': its name would be longer than "
                                           "the %3 bytes a name may have on this disk. Give the item a "
                                           "shorter name and try again.")
                                .arg(what, name)
                                .arg(longest));
    }
    return std::nullopt;
}

QString resolvedPath(const QString &path)
{
    // canonicalFilePath() is empty for a path that does not exist; the cleaned absolute path then
    // stands in, with links unresolved.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool isWithin(const QString &path, const QString &folder)
{
    // The added slash keeps "/data/ab" from counting as inside "/data/a". The root already ends in
    // one, and "//" would match nothing.
    return path == folder
        || path.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

// The root, the folders directly inside it or inside /usr and /var, the home folder and those
// above it: copying one would copy a system, and its folders would be made among the system's.
bool isSystemPlace(const QString &resolved)
{
    // "/usr/local" is refused because its parent is "/usr", while "/usr/local/tool" passes this
    // test.
    const QString parent = QFileInfo(resolved).path();
    if (resolved == QLatin1String("/") || parent == QLatin1String("/") || parent == QLatin1String("/usr")
        || parent == QLatin1String("/var"))
        return true;
    // The home folder is the path and the item the folder here, so home and its ancestors are
    // refused but items inside home are not.
    return isWithin(resolvedPath(QDir::homePath()), resolved);
}

// Entries of the folder, hidden ones left out.
StageFailure emptyFolder(const QString &folder)
{
    // QDir::System adds what AllEntries alone leaves out, such as sockets, FIFOs and broken links.
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &entry : entries) {
        if (const FileTree::Outcome error = FileTree::removeTree(folder + QLatin1Char('/') + entry))
            return seeTheLog(FailureTitles::cannotEmptyWorkingFolder,
                QStringLiteral("Failed to empty working folder '%1': %2").arg(folder, *error));
    }
    return std::nullopt;
}

void openLogFile(Operation &operation, const QString &logPath, const QString &copyPath)
{
    JobContext &job = operation.job();
    // Closed even when this run keeps no log, so that an earlier run's log does not stay open.
    job.closeLogFile();
    if (!operation.inputs().loggingToFile)
        return;
    QFile file(logPath);
    // Creates the log empty before the job opens it by path. When either opening fails the run
    // goes on without a log file, as nothing is returned to the caller.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.close();
    if (!job.openLogFile(logPath))
        return;
    operation.logToFile(QStringLiteral("%1\nBeginning processing of %2 at '%3'\n%1\n")
                            .arg(asterisks, QFileInfo(copyPath).suffix(), copyPath));
}

// Makes room at target: the Trash, else "TARGET - old" (replacing an older one).
void clearTarget(const QString &target)
{
    if (!FileTree::exists(target))
        return;
    // moveToTrash() returns an error or nothing, so an empty result means the folder is gone from
    // target.
    const bool trashed = !FileTree::moveToTrash(target);
    if (trashed)
        return;
    // "Tool - Signed" becomes "Tool - Signed - old"; suffixesMade lists these longer names too, so
    // their length was checked beforehand.
    const QString old = target + oldSuffix;
    FileTree::removeTree(old);
    FileTree::moveItem(target, old);
}

// Only the last part of oldPath is kept, so this suits files lying directly in the renamed folder:
// "/d/Tool - Working/Tool.dmg" becomes "/d/Tool - Signed/Tool.dmg".
QString followingPath(const QString &target, const QString &oldPath)
{
    return target + QLatin1Char('/') + QFileInfo(oldPath).fileName();
}

} // namespace

// Gives back one count when destroyed. claim() has already counted it before constructing it, and
// copying is disabled because a second object would give back a count that was never taken.
class WorkingFolder::Claim final {
public:
    explicit Claim(QString key)
        : m_key(std::move(key))
    {
    }
    ~Claim()
    {
        QMutexLocker locker(&claimsMutex);
        const auto held = claimedFolders.find(m_key);
        if (held != claimedFolders.end() && --held->claims == 0)
            claimedFolders.erase(held);
    }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

private:
    QString m_key;
};

QString WorkingFolder::baseName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot in first place does not start an extension, so ".profile" stays whole instead of
    // becoming empty.
    return dot > 0 ? fileName.left(dot) : fileName;
}

QString WorkingFolder::folderBeside(const QString &itemPath, const QString &suffix)
{
    const QFileInfo item(itemPath);
    // Both values go in with one arg() call, so a "%2" within a file name is left as it is.
    return item.path() + QLatin1Char('/') + QStringLiteral("%1 - %2").arg(baseName(item.fileName()), suffix);
}

QString WorkingFolder::workingFolderFor(const QString &itemPath)
{
    return folderBeside(itemPath, workingSuffix);
}

std::shared_ptr<WorkingFolder::Claim> WorkingFolder::claim(const QString &itemPath, const QString &jobID)
{
    const QString key = claimKey(itemPath);
    QMutexLocker locker(&claimsMutex);
    // Adds an empty entry when the folder is free. A refusal adds none, since claims above zero
    // means the entry was already there.
    Holder &holder = claimedFolders[key];
    if (holder.claims > 0 && holder.jobID != jobID)
        return nullptr;
    // A job's own earlier run may still be letting go of its claim: the new run shares it.
    holder.jobID = jobID;
    ++holder.claims;
    return std::make_shared<Claim>(key);
}

Failure WorkingFolder::failureForClaimedItem(const QString &itemPath)
{
    const QString text = QStringLiteral("Another window is already working on '%1'. Wait until it has "
                                        "finished, then try again.")
                             .arg(QFileInfo(itemPath).fileName());
    return Failure{FailureTitles::cannotCreateWorkingFolder, text, text};
}

StageFailure WorkingFolder::refusalOfPlace(const QString &itemPath)
{
    // Links are resolved first, so a link to a system folder is refused like the folder itself.
    const QString resolved = resolvedPath(itemPath);
    if (isSystemPlace(resolved))
        return placeRefusal(QStringLiteral("'%1' is the root of the file system, the home folder or a "
                                           "system folder, and cannot be copied into a folder beside "
                                           "it. Choose an item inside it instead.")
                                .arg(itemPath));
    // For a link "/srv/data/set/up" to "/srv/data", the parent "/srv/data/set" lies within the
    // resolved item, so the copy would contain its own destination. An ordinary item never holds
    // its parent.
    if (isWithin(resolvedPath(QFileInfo(itemPath).path()), resolved))
        return placeRefusal(QStringLiteral("The working folder '%1' would lie inside '%2' itself, so "
                                           "'%2' cannot be copied into it. Choose the item itself "
                                           "rather than a link to a folder that holds it.")
                                .arg(workingFolderFor(itemPath), itemPath));
    return std::nullopt;
}

StageFailure WorkingFolder::refusalOfItem(const QString &itemPath)
{
    if (StageFailure refusal = refusalOfPlace(itemPath))
        return refusal;
    return nameTooLong(itemPath);
}

bool WorkingFolder::runStagesInFolder(
    Operation &operation, const std::vector<std::function<StageFailure()>> &stages)
{
    for (const auto &stage : stages) {
        // Asked before each stage, so no further stage starts after a cancel. A stage that fails
        // is reported as a failure even if cancel was pressed meanwhile.
        if (operation.cancelPressed()) {
            renameWorkingFolderWith(operation, failedSuffix);
            return false;
        }
        if (const StageFailure failure = stage()) {
            // Renamed before the failure is dispatched, so by then the job's paths already follow
            // the folder if the move succeeded.
            renameWorkingFolderWith(operation, failedSuffix);
            operation.dispatchFailure(*failure);
            return false;
        }
    }
    // Catches a cancel pressed during the last stage, which would otherwise count as success.
    if (operation.cancelPressed()) {
        renameWorkingFolderWith(operation, failedSuffix);
        return false;
    }
    return true;
}

StageFailure WorkingFolder::createWorkingFolderAndLog(Operation &operation)
{
    JobContext &job = operation.job();
    operation.logBoldString(QStringLiteral("Creating working copy..."));

    const QString original = job.originalAppletURL().toLocalFile();
    const QString folder = workingFolderFor(original);
    const QString copy = folder + QLatin1Char('/') + job.originalFileName();
    // Set ahead of the checks, so it names the copy's intended place even when the item is refused
    // and nothing is made.
    job.setAppletURL(QUrl::fromLocalFile(copy));

    // Checked when the run began; checked again here, the one place folders are made, so no
    // caller can make one beside the root or copy an item into itself.
    if (StageFailure refusal = refusalOfItem(original))
        return refusal;
    // The result is not needed: makeFolders() accepts or reports what is left, and emptyFolder()
    // then tries the remaining entries again and reports the first that will not go.
    FileTree::removeTree(folder);
    if (const FileTree::Outcome error = FileTree::makeFolders(folder))
        return seeTheLog(FailureTitles::cannotCreateWorkingFolder,
            QStringLiteral("Failed to create working folder '%1': %2").arg(folder, *error));
    if (StageFailure failure = emptyFolder(folder))
        return failure;

    // The log lies inside the folder, so it can only be opened after the emptying; opening it
    // before the copy lets a copy failure be written to it.
    openLogFile(operation, folder + QLatin1Char('/') + logFileName, copy);

    if (const FileTree::Outcome error = FileTree::copyTree(original, copy)) {
        const QString text =
            QStringLiteral("Failed to copy file to working folder '%1': %2").arg(folder, *error);
        operation.logToFile(text);
        return seeTheLog(FailureTitles::cannotCopyFile, text);
    }
    return std::nullopt;
}

void WorkingFolder::renameWorkingFolderWith(Operation &operation, const QString &suffix)
{
    JobContext &job = operation.job();
    const QString copy = job.appletURL().toLocalFile();
    // Taken from the copy's present path rather than from a suffix, so a folder already renamed
    // once can be renamed again.
    const QString folder = QFileInfo(copy).path();
    // Named after the user's item: the copy may have become a disk image named otherwise.
    const QString original = job.originalFileName();
    const QString name = original.isEmpty() ? QFileInfo(copy).fileName() : original;
    const QString target =
        QFileInfo(folder).path() + QLatin1Char('/') + QStringLiteral("%1 - %2").arg(baseName(name), suffix);
    // Without this, clearTarget() would move the job's own folder to the Trash.
    if (target == folder)
        return;

    clearTarget(target);
    if (const FileTree::Outcome error = FileTree::moveItem(folder, target)) {
        operation.logError(QStringLiteral("Failed to rename working folder '%1' to '%2': %3")
                               .arg(folder, QFileInfo(target).fileName(), *error));
        return;
    }
    job.setAppletURL(QUrl::fromLocalFile(followingPath(target, copy)));
    const QString submitFile = job.submitFilePath();
    if (!submitFile.isEmpty())
        job.setSubmitFilePath(followingPath(target, submitFile));
}
