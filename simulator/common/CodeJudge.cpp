// The notary service's rules, applied to an unpacked upload.
#include "BundleInfo.h"
#include "BundleLayout.h"
#include "DiskImage.h"
#include "FlatPackage.h"
#include "MachO.h"
#include "MachOSignature.h"
#include "Signature.h"
#include "SignatureRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace Signature {
namespace {

const QString DocumentationBase = QStringLiteral(
    "https://developer.apple.com/documentation/security/notarizing_macos_software_before_distribution/"
    "resolving_common_notarization_issues");
const QString GetTaskAllow = QStringLiteral("com.apple.security.get-task-allow");

// The anchor carries its own '#', because add() appends it to DocumentationBase unchanged to form
// the issue's docUrl.
struct Rule {
    const char *message;
    const char *anchor;
};
constexpr Rule NotSigned{"The binary is not signed.", "#3087721"};
constexpr Rule NotDeveloperID{"The binary is not signed with a valid Developer ID certificate.", "#3087721"};
constexpr Rule NoTimestamp{"The signature does not include a secure timestamp.", "#3087733"};
constexpr Rule NoRuntime{"The executable does not have the hardened runtime enabled.", "#3087724"};
constexpr Rule TaskAllow{
    "The executable requests the com.apple.security.get-task-allow entitlement.", "#3087731"};
constexpr Rule Invalid{"The signature of the binary is invalid.", "#3087735"};
constexpr Rule WeakDigest{"The signature algorithm used is too weak.", "#3087735"};

// An empty prefix adds no slash, so join("", "A.app") is "A.app" and join("A.app", "Contents") is
// "A.app/Contents".
QString join(const QString &prefix, const QString &name)
{
    return prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
}

// Gathers issues and ticket entries in result while walk() descends through folders. Disk images
// and packages are unpacked below m_scratch and walked in turn with the container's own relative
// path, so App.app inside tools/a.dmg is reported as tools/a.dmg/App.app.
class Judge {
public:
    Judge(QStringList teamIDs, QString scratch)
        : m_teams(std::move(teamIDs))
        , m_scratch(std::move(scratch))
    {
    }

    void walk(const QString &folder, const QString &relative)
    {
        // A framework's outer folder gets no seal check of its own, but the loop below still
        // descends into it and puts each subfolder through this same test.
        if (const auto layout = BundleLayout::of(folder);
            layout && layout->hasExecutable() && !BundleLayout::isFrameworkFolder(folder)) {
            judgeSeal(folder, *layout, relative);
            // A Mach-O main executable is left to the loop below, which meets it as an ordinary
            // file. A script would fall into the default case of judgeFileEntry() and go unjudged,
            // so it is handled here.
            if (!MachO::isMachOFile(layout->executable))
                judgeScriptExecutable(
                    layout->executable, join(relative, QDir(folder).relativeFilePath(layout->executable)));
        }
        // Hidden entries are included so that code in dot folders is judged too, and sorting by
        // name keeps the order of issues and ticket entries stable.
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &info : entries) {
            const QString rel = join(relative, info.fileName());
            // This test has to come first, since isDir() and isFile() follow links. Following them
            // could judge a file twice, leave the tree or loop forever.
            if (info.isSymLink())
                continue;
            if (info.isDir())
                walk(info.filePath(), rel);
            else if (info.isFile())
                judgeFileEntry(info.filePath(), rel);
        }
    }

    void judgeFileEntry(const QString &path, const QString &relative)
    {
        switch (kindOf(path)) {
        case ItemKind::MachO:
            judgeMachO(path, relative);
            break;
        case ItemKind::DiskImage:
            judgeDiskImage(path, relative);
            break;
        case ItemKind::FlatPackage:
            judgePackage(path, relative);
            break;
        default:
            break;
        }
    }

    void judgeDiskImage(const QString &path, const QString &relative)
    {
        const auto image = DiskImage::read(path);
        if (!image) {
            add(Invalid, relative, QString());
            return;
        }
        // An unsigned image is no issue in itself, unlike an unsigned package; its contents are
        // judged either way.
        if (!image->signature().isEmpty())
            judgeRecord(image->signature(), image->contentDigest(), relative, QString(), false,
                ApplicationAuthorityPrefix);
        addContainerHash(path, relative);
        // The folder is deleted when this object goes out of scope, so walk() has to finish within
        // this method. Images nested in images each get a folder of their own.
        QTemporaryDir unpacked(m_scratch + QStringLiteral("/image-XXXXXX"));
        const QString target = unpacked.path() + QStringLiteral("/volume");
        if (unpacked.isValid() && image->extractTo(target))
            walk(target, relative);
    }

    void judgePackage(const QString &path, const QString &relative)
    {
        const auto package = FlatPackage::read(path);
        if (!package) {
            add(Invalid, relative, QString());
            return;
        }
        // A package must be signed, and with an installer authority rather than the application
        // authority asked of other code. A missing signature does not stop the payload from being
        // judged.
        if (package->signature().isEmpty())
            add(NotSigned, relative, QString());
        else
            judgeRecord(package->signature(), package->contentDigest(), relative, QString(), false,
                InstallerAuthorityPrefix);
        addContainerHash(path, relative);
        QTemporaryDir unpacked(m_scratch + QStringLiteral("/package-XXXXXX"));
        const QString target = unpacked.path() + QStringLiteral("/payload");
        if (unpacked.isValid() && package->extractPayloadTo(target))
            walk(target, relative);
    }

    // Each slice is judged on its own. With a sound x86_64 slice and an unsigned arm64 slice, the
    // result is one NotSigned issue for arm64 and one ticket entry for x86_64.
    void judgeMachO(const QString &path, const QString &relative)
    {
        const auto file = MachOSignature::read(path);
        if (!file) {
            add(Invalid, relative, QString());
            return;
        }
        for (const MachOSignature::SliceCode &slice : file->slices) {
            const QString arch = slice.slice.architecture;
            if (slice.record.isEmpty()) {
                add(NotSigned, relative, arch);
                continue;
            }
            // Only executable slices are held to the hardened runtime rule; for a library slice
            // the flag is false.
            judgeRecord(slice.record, slice.content, relative, arch, slice.slice.isExecutable(),
                ApplicationAuthorityPrefix);
        }
    }

    Judgement result;

private:
    // A main executable that is a script carries the bundle's record; the hardened runtime does
    // not apply to it.
    void judgeScriptExecutable(const QString &path, const QString &relative)
    {
        const QByteArray record = fileRecord(path);
        if (record.isEmpty()) {
            add(NotSigned, relative, QString());
            return;
        }
        QFile file(path);
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        judgeRecord(record, content, relative, QString(), false, ApplicationAuthorityPrefix);
    }

    // A record that cannot be decoded or does not match its content yields a single Invalid issue
    // and no ticket entry, as its fields mean nothing then. Otherwise the rules are tested
    // independently, so one record can collect several issues.
    void judgeRecord(const QByteArray &record, const QByteArray &content, const QString &relative,
        const QString &arch, bool executable, const char *authorityPrefix)
    {
        const auto decoded = SignatureRecord::decode(record);
        if (!decoded || SignatureRecord::check(record, content) != SignatureRecord::Check::Intact) {
            add(Invalid, relative, arch);
            return;
        }
        const SliceSignature &s = decoded->signature;
        // Three conditions share one issue: the right kind of authority, a team from the accepted
        // list, and an authority name ending in that same team. For team ABCDE12345 the name must
        // end in "(ABCDE12345)".
        if (!s.authority.startsWith(QLatin1String(authorityPrefix)) || !m_teams.contains(s.teamIdentifier)
            || !s.authority.endsWith(QStringLiteral("(%1)").arg(s.teamIdentifier)))
            add(NotDeveloperID, relative, arch);
        if (!s.hasSecureTimestamp())
            add(NoTimestamp, relative, arch);
        if (executable && !s.hasRuntime())
            add(NoRuntime, relative, arch);
        if (BundleInfo::hasTrueValue(s.entitlements, GetTaskAllow))
            add(TaskAllow, relative, arch);
        if (s.onlyWeakDigest())
            add(WeakDigest, relative, arch);
        // The entry is appended even when rules above were broken, so a filled ticketContents does
        // not mean acceptance; result.issues has to be looked at as well.
        result.ticketContents.append(TicketEntry{relative, s.cdhash, arch});
    }

    // A bundle's own seal; the signatures of its code are judged file by file.
    void judgeSeal(const QString &folder, const BundleLayout &layout, const QString &relative)
    {
        if (!verify(layout.executable).valid)
            return; // the executable itself is unsigned or broken: reported with the binary
        // The executable was found valid just above, so a failure here comes from the bundle
        // around it.
        if (verify(folder, false).valid)
            return;
        // The issue is filed under the main executable with its first slice's architecture. For a
        // script the read fails and the architecture stays empty.
        const auto executable = MachOSignature::read(layout.executable);
        const QString arch = executable ? executable->slices.first().slice.architecture : QString();
        add(Invalid, join(relative, QDir(folder).relativeFilePath(layout.executable)), arch);
    }

    // A signed container can thus have two ticket entries under one path: the cdhash from its
    // record and this hash. Without a hash nothing is added.
    void addContainerHash(const QString &path, const QString &relative)
    {
        const auto hash = staplingHash(path);
        if (hash)
            result.ticketContents.append(TicketEntry{relative, hash.value(), QString()});
    }

    void add(const Rule &rule, const QString &path, const QString &arch)
    {
        CodeIssue issue;
        issue.path = path;
        issue.message = QString::fromLatin1(rule.message);
        issue.architecture = arch;
        issue.docUrl = DocumentationBase + QLatin1String(rule.anchor);
        result.issues.append(issue);
    }

    QStringList m_teams;
    QString m_scratch;
};

} // namespace

// Walking starts with an empty relative path, so reported paths are relative to root and do not
// include it.
Judgement judgeTree(const QString &root, const QStringList &teamIDs)
{
    Judge judge(teamIDs, QDir::tempPath());
    judge.walk(root, QString());
    return judge.result;
}

// For a single file the relative path is empty: issues about the file itself carry an empty path,
// and those about its contents start inside it, such as App.app/Contents/MacOS/App for an image
// holding App.app.
Judgement judgeFile(const QString &path, const QStringList &teamIDs, const QString &scratchFolder)
{
    Judge judge(teamIDs, scratchFolder.isEmpty() ? QDir::tempPath() : scratchFolder);
    if (QFileInfo(path).isDir())
        judge.walk(path, QString());
    else
        judge.judgeFileEntry(path, QString());
    return judge.result;
}

} // namespace Signature
