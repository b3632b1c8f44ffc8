/*
 * Prepares and signs a job's working copy by running xattr, codesign and spctl through the
 * Operation, which also takes the log lines. Clearing attributes ends with locking the main
 * script; nested members are then signed in the scanner's order, and the item itself is signed and
 * verified last, since its signature covers what lies inside it. The stages share no state of
 * their own: the item's path and the codesign options are read from the job when needed. The first
 * tool run that fails ends its stage with a titled failure, except for the spctl assessment.
 */
#include "job/CodeSigning.h"

#include "job/ApplicationContext.h"
#include "job/Entitlements.h"
#include "job/ItemDisplay.h"
#include "job/JobContext.h"
#include "job/Operation.h"
#include "job/SettingsKeys.h"
#include "job/SignableScanner.h"
#include "job/ToolErrorText.h"
#include "platform/Defaults.h"
#include "tasks/CodesignCommands.h"
#include "tasks/SpctlCommands.h"
#include "tasks/XattrCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Starts with a slash because it is appended directly to a bundle path.
const QString mainScriptPath = QStringLiteral("/Contents/Resources/Scripts/main.scpt");

Failure signingFailure(const QString &logText)
{
    return FailureTitles::seeTheLog(FailureTitles::errorSigningCode, logText);
}

// The tool's standard error as the log lines quote it: without its closing line break.
QString errorText(const TavoTaskResponse &response)
{
    return response.errorString().value_or(QString()).trimmed();
}

// Read at every command: the settings may change while a run goes on.
CodesignCommands::Options codesignOptions(const JobContext &job)
{
    const Defaults &defaults = job.appDelegate().defaults();
    return {defaults.boolValue(SettingsKeys::prefCodesignForce),
        defaults.boolValue(SettingsKeys::prefCodesignDeep)};
}

QString itemPathOf(const Operation &operation)
{
    return operation.job().appletURL().toLocalFile();
}

// True when path, with every link resolved, is still below folder.
bool staysInside(const QString &path, const QString &folder)
{
    // canonicalFilePath() is empty for a path that does not exist, so a missing file or folder
    // counts as outside.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    // The added slash keeps siblings out: with root /w/Foo.app, /w/Foo.app2/x shares the prefix
    // but does not match "/w/Foo.app/". The folder itself does not count as inside either.
    return !resolved.isEmpty() && !root.isEmpty() && resolved.startsWith(root + QLatin1Char('/'));
}

} // namespace

StageFailure CodeSigning::clearXattrs(Operation &operation)
{
    operation.logBoldString(QStringLiteral("Clearing extended attributes..."));
    const TavoTaskResponse response =
        operation.runTool(XattrCommands::toolPath, XattrCommands::clearAll(itemPathOf(operation)));
    if (response.status != 0) {
        const QString error = errorText(response);
        // Without any text from the tool, the line gives the exit status alone.
        const QString line = error.isEmpty()
            ? QStringLiteral("Error %1 in xattr. . A possible cause is that one or more files with extended "
                             "attributes also have their permissions set to read-only.")
                  .arg(response.status)
            : QStringLiteral(
                "Error %1 in xattr: %2. A possible cause is that one or more files with extended "
                "attributes also have their permissions set to read-only.")
                  .arg(response.status)
                  .arg(error);
        return FailureTitles::seeTheLog(FailureTitles::errorClearingAttributes, line);
    }
    // Locking comes after clearing, since xattr cannot remove attributes from a file its user may
    // not write.
    lockMainScpt(operation);
    return std::nullopt;
}

void CodeSigning::lockMainScpt(Operation &operation)
{
    lockMainScptOf(operation, itemPathOf(operation));
}

void CodeSigning::lockMainScptOf(Operation &operation, const QString &bundlePath)
{
    const QString script = bundlePath + mainScriptPath;
    const QFileInfo info(script);
    // exists() follows links and is false for a dangling one. The isSymLink() test lets such a
    // link through to be logged as not locked, while a bundle without the script returns silently.
    if (!info.exists() && !info.isSymLink())
        return;
    // chmod follows links: a script that is a link, or lies beyond one, belongs to someone else.
    const bool lockable = !info.isSymLink() && staysInside(script, itemPathOf(operation));
    // The permissions are set only when the script is lockable; otherwise the result is logged as
    // 0. The boundary is the whole working copy, not bundlePath, so a nested bundle's script may
    // resolve anywhere within the item. A failure here is logged and does not stop the run.
    const bool locked = lockable
        && QFile::setPermissions(script,
            QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    operation.logToFile(QStringLiteral("Locking main.scpt: %1, result: %2").arg(script).arg(locked ? 1 : 0));
}

StageFailure CodeSigning::codesignMembersWithID(Operation &operation, const QString &identity, bool skipMain)
{
    operation.logBoldString(QStringLiteral("Examining contents..."));
    // The cleaned path has no trailing slash, which the comparison with the last member and the
    // shortened log paths rely on. For /w/Foo.app, the member /w/Foo.app/Contents/MacOS/x is
    // logged as '.../Contents/MacOS/x'.
    const QString itemPath = QDir::cleanPath(itemPathOf(operation));
    SignableScanner scanner(SignableScanner::fileToolThrough(operation));
    const Result<QStringList> found = scanner.signingList(itemPath, operation.inputs().skipPaths);
    if (!found)
        return signingFailure(found.error());
    for (const QString &link : scanner.outsideLinks())
        operation.logString(QStringLiteral("Not signing '...%1': it is a link to '%2', outside the item.")
                                .arg(link.mid(itemPath.size()), QFileInfo(link).symLinkTarget()));
    QStringList members = *found;
    // Tested before the item is dropped: an empty scan is a failure, but a list holding only the
    // item becomes empty under skipMain and the stage succeeds without signing anything.
    if (members.isEmpty())
        return signingFailure(QStringLiteral("No signable items found."));
    if (skipMain && members.last() == itemPath)
        members.removeLast();

    // Looked up once, so every member is signed with the same entitlements file.
    const QString entitlementsFile = Entitlements::entitlementsFilePath(operation.job());
    for (const QString &member : members) {
        // The suffix is compared in lower case, so Helper.APP counts too. The item itself also
        // passes here when it stayed in the list.
        if (QFileInfo(member).suffix().toLower() == QLatin1String("app"))
            lockMainScptOf(operation, member);
        operation.logBoldString(QStringLiteral("Signing '...%1'...").arg(member.mid(itemPath.size())));
        const TavoTaskResponse response = operation.runTool(CodesignCommands::toolPath,
            CodesignCommands::signMember(
                member, identity, entitlementsFile, codesignOptions(operation.job())));
        if (response.status == 0)
            continue;
        // Stops at the first member that fails; those before it keep their new signatures.
        return signingFailure(toolErrorText(QStringLiteral("signing '%1'").arg(member), response));
    }
    return std::nullopt;
}

StageFailure CodeSigning::signAndCheckAppWithID(
    Operation &operation, const QString &identity, bool needsEntitlements)
{
    JobContext &job = operation.job();
    const QString itemPath = itemPathOf(operation);
    operation.logBoldString(QStringLiteral("Signing main file '%1'...").arg(abbreviatedPath(itemPath)));
    // With no value, signItem is told that there is no entitlements file, which differs from
    // passing an empty path.
    const std::optional<QString> entitlementsFile =
        needsEntitlements ? std::optional(Entitlements::entitlementsFilePath(job)) : std::nullopt;
    const TavoTaskResponse response = operation.runTool(CodesignCommands::toolPath,
        CodesignCommands::signItem(itemPath, identity, entitlementsFile, codesignOptions(job)));
    if (response.status != 0)
        return signingFailure(toolErrorText(QStringLiteral("in codesign"), response));
    // A codesign that ends well without signing is caught here, not by the notary service.
    const TavoTaskResponse verified =
        operation.runTool(CodesignCommands::toolPath, CodesignCommands::verify(itemPath));
    if (verified.status != 0)
        return FailureTitles::seeTheLog(FailureTitles::errorVerifyingSigning,
            toolErrorText(QStringLiteral("verifying the signature with codesign"), verified));
    // The assessment needs both the entitlements flag and the user's setting, and runs only once
    // the signature has been verified.
    if (needsEntitlements && job.appDelegate().defaults().boolValue(SettingsKeys::prefDoPostCodesignCheck)) {
        operation.logBoldString(QStringLiteral("Checking code signature..."));
        // Only logged: the assessment does not change the outcome.
        operation.runTool(SpctlCommands::toolPath, SpctlCommands::execCheck(itemPath));
    }
    return std::nullopt;
}
