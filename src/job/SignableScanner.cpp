/*
 * Walks an item and lists the paths codesign has to sign, innermost first. signingList resets the
 * state, lets parseDirectory descend, with parseFramework and parseVersions for frameworks, and
 * then reverses what was found. Files are judged by name, then by mode, and last by the MachOTest
 * given to the constructor; a failed test is kept in m_failure and ends the walk. Links leading
 * out of the item are collected on the way, and certain settings files are deleted, so a scan can
 * change the item.
 */
#include "job/SignableScanner.h"

#include "job/Operation.h"
#include "job/ToolErrorText.h"
#include "platform/Bundle.h"
#include "tasks/TavoTaskResponse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString fileToolPath = QStringLiteral("/usr/bin/file");

// Entries of a folder without hidden ones, as lstat sees them: a link is neither a folder nor a
// file. Sorted by name, so a run is repeatable. One lstat per entry: QFileInfo's permissions would
// add three access() calls each.
struct Entry {
    QString name;
    QString path;
    bool isDirectory;
    bool isRegularFile;
    bool isExecutable;
    bool isLink;
};

// An unreadable folder gives an empty list, like one with nothing in it, and an entry whose status
// cannot be read is left out.
QList<Entry> listFolder(const QString &folder)
{
    QList<Entry> entries;
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return entries;
    const int descriptor = ::dirfd(directory);
    // Each stream is read by one thread only, which is all readdir needs to be safe.
    while (const dirent *found = ::readdir(directory)) { // NOLINT(concurrency-mt-unsafe)
        // This also drops \".\" and \"..\", which would send the walk round in circles.
        if (found->d_name[0] == '.')
            continue;
        struct stat info { };
        if (::fstatat(descriptor, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString name = QFile::decodeName(found->d_name);
        entries.append({name, folder + QLatin1Char('/') + name, S_ISDIR(info.st_mode), S_ISREG(info.st_mode),
            (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0, S_ISLNK(info.st_mode)});
    }
    ::closedir(directory);
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // The case-sensitive tie-break fixes the order of names that differ in case alone;
        // std::sort promises none for elements that compare equal.
        const int order = a.name.compare(b.name, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return entries;
}

// \"libA.DYLIB\" gives \"dylib\"; a name without a dot, or ending in one, gives an empty text.
QString lowerSuffix(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

std::optional<QString> bundleExecutable(const QString &folder)
{
    const Result<Bundle> bundle = Bundle::open(folder);
    return bundle ? bundle->executableName() : std::nullopt;
}

const QSet<QString> &skippedNames()
{
    static const QSet<QString> names{QStringLiteral("PkgInfo"), QStringLiteral("CodeResources")};
    return names;
}

const QSet<QString> &settingsFilesToDelete()
{
    static const QSet<QString> names{QStringLiteral("Tracewell.plist"), QStringLiteral("Lumenpad.plist")};
    return names;
}

const QSet<QString> &skippedExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("txt"), QStringLiteral("h"),
        QStringLiteral("strings"), QStringLiteral("rtf"), QStringLiteral("scpt"), QStringLiteral("rtfd")};
    return extensions;
}

} // namespace

SignableScanner::SignableScanner(MachOTest isMachO)
    : m_isMachO(std::move(isMachO))
{
}

Result<QStringList> SignableScanner::signingList(const QString &itemPath, const QStringList &skipPaths)
{
    m_signable.clear();
    m_signableSet.clear();
    m_toSubtract.clear();
    m_passOver.clear();
    m_outsideLinks.clear();
    m_failure.reset();
    m_item = QDir::cleanPath(itemPath);
    m_canonicalItem = QFileInfo(m_item).canonicalFilePath();
    // Skipped paths are given relative to the item. They are cleaned because passesOver compares
    // them as exact text with the paths the walk builds.
    for (const QString &skip : skipPaths)
        m_passOver.insert(QDir::cleanPath(itemPath + QLatin1Char('/') + skip));

    parseDirectory(m_item);
    if (m_failure)
        return Result<QStringList>::failure(*m_failure);

    // Bundles are added before their contents, so going backwards puts inner code ahead of the
    // bundle that seals it. If Demo.app, Contents/Frameworks/libA.dylib and Contents/MacOS/Demo
    // were found in that order, the main executable is subtracted and the result is libA.dylib,
    // then Demo.app.
    QStringList list;
    for (auto it = m_signable.crbegin(); it != m_signable.crend(); ++it) {
        if (!m_toSubtract.contains(*it))
            list.append(*it);
    }
    return list;
}

bool SignableScanner::passesOver(const QString &path) const
{
    return m_passOver.contains(path);
}

void SignableScanner::addSignable(const QString &path)
{
    if (!m_signableSet.contains(path)) {
        m_signableSet.insert(path);
        m_signable.append(path);
    }
}

// The main executable is taken off the list because codesign signs it along with its bundle. If it
// is missing, the bundle is not listed, though parseDirectory still goes through its contents.
void SignableScanner::addBundle(const QString &folder, const QString &executablePath)
{
    if (!QFileInfo::exists(executablePath))
        return;
    addSignable(folder);
    m_toSubtract.insert(QDir::cleanPath(executablePath));
}

void SignableScanner::parseDirectory(const QString &folder)
{
    const QString folderName = QFileInfo(folder).fileName();
    // Only a folder whose name has a suffix is tried as a bundle, so Contents and MacOS inside an
    // application are just walked.
    if (!lowerSuffix(folderName).isEmpty()) {
        if (const std::optional<QString> executable = bundleExecutable(folder))
            addBundle(folder, folder + QStringLiteral("/Contents/MacOS/") + *executable);
    }
    for (const Entry &entry : listFolder(folder)) {
        if (m_failure)
            return;
        if (passesOver(entry.path))
            continue;
        if (entry.isLink) {
            noteLink(entry.path);
            continue;
        }
        if (entry.isDirectory) {
            if (lowerSuffix(entry.name) == QLatin1String("framework"))
                parseFramework(entry.path);
            else
                parseDirectory(entry.path);
            continue;
        }
        visitFile(folder, entry.name, entry.isRegularFile, entry.isExecutable);
    }
}

void SignableScanner::visitFile(
    const QString &folder, const QString &name, bool isRegularFile, bool isExecutable)
{
    const QString path = folder + QLatin1Char('/') + name;
    const QString extension = lowerSuffix(name);
    if (extension == QLatin1String("dylib") || extension == QLatin1String("wflow")) {
        addSignable(path);
        return;
    }
    if (skippedNames().contains(name))
        return;
    // Deletes the file from the item being scanned, but only directly inside a folder named
    // Contents.
    if (QFileInfo(folder).fileName() == QLatin1String("Contents") && settingsFilesToDelete().contains(name)) {
        QFile::remove(path);
        return;
    }
    if (skippedExtensions().contains(extension))
        return;
    // The cheap checks come before the test, which starts a process for each file when it comes
    // from fileToolThrough.
    if (!isRegularFile || !isExecutable)
        return;
    const Result<bool> isMachO = m_isMachO(path);
    if (!isMachO)
        m_failure = isMachO.error();
    else if (*isMachO)
        addSignable(path);
}

void SignableScanner::noteLink(const QString &path)
{
    const QFileInfo link(path);
    // An existing target is judged with every link on the way resolved; a dangling one by its
    // written path.
    const QString canonical = link.canonicalFilePath();
    const QString target = canonical.isEmpty() ? QDir::cleanPath(link.symLinkTarget()) : canonical;
    // Resolved paths are compared with resolved ones: on macOS an item under /tmp has a canonical
    // path under /private/tmp. The slash added to the root keeps /w/Demo.app2 from counting as
    // inside /w/Demo.app.
    const QString root = canonical.isEmpty() ? m_item : m_canonicalItem;
    if (root.isEmpty() || !(target == root || target.startsWith(root + QLatin1Char('/'))))
        m_outsideLinks.append(path);
}

void SignableScanner::parseFramework(const QString &framework)
{
    for (const Entry &entry : listFolder(framework)) {
        if (m_failure || passesOver(entry.path))
            continue;
        if (entry.isLink)
            noteLink(entry.path);
        if (!entry.isDirectory)
            continue;
        if (entry.name == QLatin1String("Versions"))
            parseVersions(entry.path);
        else
            parseDirectory(entry.path);
    }
}

void SignableScanner::parseVersions(const QString &versions)
{
    for (const Entry &version : listFolder(versions)) {
        if (m_failure || passesOver(version.path))
            continue;
        if (version.isLink)
            noteLink(version.path);
        // Current is normally a link to one of the other versions, so taking it too would list the
        // same code twice.
        if (version.name == QLatin1String("Current") || !version.isDirectory)
            continue;
        // A version folder is listed even when it names no executable. Where it does, the file is
        // looked for directly in the folder, not under Contents/MacOS, and subtracted as in
        // addBundle.
        addSignable(version.path);
        if (const std::optional<QString> executable = bundleExecutable(version.path)) {
            const QString executablePath = version.path + QLatin1Char('/') + *executable;
            if (QFileInfo::exists(executablePath))
                m_toSubtract.insert(QDir::cleanPath(executablePath));
        }
        parseDirectory(version.path);
    }
}

QStringList SignableScanner::fileArguments(const QString &path)
{
    // The -b option leaves the path out of the output, so a folder called \"My arm64 tools\"
    // cannot pass for a verdict.
    return {QStringLiteral("-b"), path};
}

Result<bool> SignableScanner::isMachOVerdict(const QString &path, const TavoTaskResponse &response)
{
    // A file run that failed says nothing about the file: signing on without it would end in a
    // misleading codesign complaint about unsigned nested code.
    if (response.status != 0)
        return Result<bool>::failure(toolErrorText(QStringLiteral("in file for '%1'").arg(path), response));
    const QString output = response.outputString().value_or(QString());
    // file always names a kind, "data" at the least: no answer is no verdict either.
    if (output.trimmed().isEmpty())
        return Result<bool>::failure(
            QStringLiteral("file ended without an error but named no kind for '%1'.").arg(path));
    // \"Mach-O 64-bit executable arm64\" gives true and \"ASCII text\" gives false; a binary for
    // neither of the two architectures also gives false.
    return output.contains(QLatin1String(" x86_64")) || output.contains(QLatin1String(" arm64"));
}

// The returned test refers to the operation without owning it, so it must not be called once the
// operation is gone.
SignableScanner::MachOTest SignableScanner::fileToolThrough(Operation &operation)
{
    return [&operation](const QString &path) {
        return isMachOVerdict(path, operation.runTool(fileToolPath, fileArguments(path)));
    };
}
