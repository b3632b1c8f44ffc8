/*
 * Builds sample bundles, flat packages and disk images on disk. SampleBuilder::build settles the
 * name and target path, then either writes a bundle straight to that path or hands a package or
 * image to buildContainer, which makes an application in a staging folder, signs it if asked and
 * wraps it. The bundle builders share one Tree and issue their steps without checking them: an
 * error is kept in the Tree and later steps write nothing, so the caller has to ask ok() before it
 * uses the result. Bundle identifiers are derived from the item's name by identifierFor.
 */
#include "SampleBuilder.h"

#include "CodeSigner.h"
#include "DiskImage.h"
#include "FlatPackage.h"
#include "Keychain.h"
#include "MachO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <plist/plist.h>

namespace {

const QString IdentifierPrefix = QStringLiteral("org.kestrane.sample.");
const QString FrameworkName = QStringLiteral("SampleKit");
const QStringList BothArchitectures{QStringLiteral("x86_64"), QStringLiteral("arm64")};
// Octal 0755: the owner may read, write and run the file, everyone else may read and run it.
constexpr QFileDevice::Permissions ExecutableMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// plist_t is a plain void pointer, so unique_ptr needs this to release a node with plist_free,
// which frees its children too.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};

// Writes files and fails with the first error, so every builder reads as a list of steps.
class Tree {
public:
    // An empty message stands for success, so a step that fails has to store some text.
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    void folder(const QString &path)
    {
        if (ok() && !QDir().mkpath(path))
            m_error = QStringLiteral("cannot create %1").arg(path);
    }

    // Creates missing parent folders and replaces existing content. Does nothing once an error is
    // stored.
    void file(const QString &path, const QByteArray &bytes, bool executable = false)
    {
        if (!ok())
            return;
        folder(QFileInfo(path).path());
        QFile out(path);
        // A short write counts as a failure, and flush brings out errors of buffered data, such as
        // a full disk, here rather than in the unchecked close below.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
            m_error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
            return;
        }
        out.close();
        if (executable && !out.setPermissions(ExecutableMode))
            m_error = QStringLiteral("cannot make %1 executable: %2").arg(path, out.errorString());
    }

    // Stores target as given, so a relative one is resolved from the folder that holds path.
    // Parent folders are not created and an existing path is an error, so the steps that create
    // the parent must come first.
    void link(const QString &target, const QString &path)
    {
        if (ok() && !QFile::link(target, path))
            m_error = QStringLiteral("cannot link %1").arg(path);
    }

    // Values are all written as strings, so "1.0" and "NO" do not become a number or a boolean in
    // the property list.
    void infoPlist(const QString &path, const QList<std::pair<const char *, QString>> &entries)
    {
        std::unique_ptr<void, PlistDeleter> root(plist_new_dict());
        // The dictionary takes ownership of each new string node, so freeing root is enough and
        // the nodes must not be freed separately.
        for (const auto &[key, value] : entries)
            plist_dict_set_item(root.get(), key, plist_new_string(value.toUtf8().constData()));
        char *xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(root.get(), &xml, &length);
        // QByteArray copies the XML, so libplist's buffer can be freed right after, also when
        // file() skipped the write because of an earlier error.
        file(path, QByteArray(xml, qsizetype(length)));
        plist_to_xml_free(xml);
    }

private:
    QString m_error;
};

// The executable given here must equal the name of the Mach-O file the caller writes, because
// CFBundleExecutable is how the bundle's code is found. The list is returned by value, so a caller
// can append keys of its own.
QList<std::pair<const char *, QString>> bundleKeys(
    const QString &name, const QString &executable, const QString &packageType, const QString &identifier)
{
    return {{"CFBundleDevelopmentRegion", QStringLiteral("en")}, {"CFBundleExecutable", executable},
        {"CFBundleIdentifier", identifier}, {"CFBundleInfoDictionaryVersion", QStringLiteral("6.0")},
        {"CFBundleName", name}, {"CFBundlePackageType", packageType},
        {"CFBundleShortVersionString", QStringLiteral("1.0")}, {"CFBundleVersion", QStringLiteral("1")},
        {"LSMinimumSystemVersion", QStringLiteral("11.0")}};
}

// Writes one application without nested code. The name serves as bundle name, executable file name
// and source of the identifier: "Sample App Helper" gives Contents/MacOS/Sample App Helper and
// org.kestrane.sample.sample-app-helper.
void addApplication(Tree &tree, const QString &path, const QString &name, const QStringList &architectures)
{
    const QString contents = path + QStringLiteral("/Contents");
    tree.infoPlist(contents + QStringLiteral("/Info.plist"),
        bundleKeys(name, name, QStringLiteral("APPL"), SampleBuilder::identifierFor(name)));
    tree.file(contents + QStringLiteral("/PkgInfo"), "APPL????");
    // A single architecture gives a thin file, as for the launcher with x86_64 alone; otherwise
    // the file is universal.
    tree.file(contents + QStringLiteral("/MacOS/") + name,
        architectures.size() == 1 ? MachO::buildThin(architectures.first(), MachO::FileType::Executable)
                                  : MachO::buildUniversal(architectures, MachO::FileType::Executable),
        true);
    // The length is explicit because the literal holds zero bytes; without it the content would
    // end after "icns".
    tree.file(contents + QStringLiteral("/Resources/AppIcon.icns"), QByteArray("icns\0\0\0\x08", 8));
    tree.file(contents + QStringLiteral("/Resources/en.lproj/InfoPlist.strings"),
        QStringLiteral("CFBundleName = \"%1\";\n").arg(name).toUtf8());
}

// The real files go into Versions/A and the top level holds links. NAME leads to
// Versions/Current/NAME, and Current leads to A, so the binary is reached at Versions/A/NAME.
void addFramework(Tree &tree, const QString &path, const QString &name)
{
    const QString version = path + QStringLiteral("/Versions/A");
    tree.file(version + QLatin1Char('/') + name,
        MachO::buildUniversal(BothArchitectures, MachO::FileType::DynamicLibrary,
            QStringLiteral("@rpath/%1.framework/Versions/A/%1").arg(name)),
        true);
    tree.infoPlist(version + QStringLiteral("/Resources/Info.plist"),
        bundleKeys(name, name, QStringLiteral("FMWK"), SampleBuilder::identifierFor(name)));
    tree.file(
        version + QStringLiteral("/Headers/%1.h").arg(name), "#pragma once\nint sample_answer(void);\n");
    // The links come last: link() creates no folders, and the files above have already made path
    // and its Versions folder.
    tree.link(QStringLiteral("A"), path + QStringLiteral("/Versions/Current"));
    tree.link(QStringLiteral("Versions/Current/") + name, path + QLatin1Char('/') + name);
    tree.link(QStringLiteral("Versions/Current/Resources"), path + QStringLiteral("/Resources"));
    tree.link(QStringLiteral("Versions/Current/Headers"), path + QStringLiteral("/Headers"));
}

// Nested code differs in architecture: the helper and the framework are universal, the launcher
// and sample-tool are x86_64 only, and libsample.dylib is arm64 only. Code that walks the result
// cannot expect one set of architectures throughout.
void buildApplication(Tree &tree, const QString &path, const QString &name)
{
    addApplication(tree, path, name, BothArchitectures);
    const QString contents = path + QStringLiteral("/Contents");
    addApplication(tree, contents + QStringLiteral("/Helpers/%1 Helper.app").arg(name),
        name + QStringLiteral(" Helper"), BothArchitectures);
    addApplication(tree, contents + QStringLiteral("/Library/LoginItems/%1 Launcher.app").arg(name),
        name + QStringLiteral(" Launcher"), {QStringLiteral("x86_64")});
    tree.file(contents + QStringLiteral("/Helpers/sample-tool"),
        MachO::buildThin(QStringLiteral("x86_64"), MachO::FileType::Executable), true);
    addFramework(
        tree, contents + QStringLiteral("/Frameworks/%1.framework").arg(FrameworkName), FrameworkName);
    tree.file(contents + QStringLiteral("/Frameworks/libsample.dylib"),
        MachO::buildThin(QStringLiteral("arm64"), MachO::FileType::DynamicLibrary,
            QStringLiteral("@rpath/libsample.dylib")),
        true);
    tree.file(contents + QStringLiteral("/Resources/cleanup.sh"), "#!/bin/sh\nexit 0\n", true);
    tree.file(contents + QStringLiteral("/Resources/Credits.rtf"), "{\\rtf1\\ansi Sample}\n");
}

// The executable is called applet whatever the item's name is, so CFBundleExecutable and the file
// under Contents/MacOS must change together.
void buildScriptApplication(Tree &tree, const QString &path, const QString &name)
{
    const QString contents = path + QStringLiteral("/Contents");
    auto keys = bundleKeys(
        name, QStringLiteral("applet"), QStringLiteral("APPL"), SampleBuilder::identifierFor(name));
    keys.append({"CFBundleSignature", QStringLiteral("aplt")});
    keys.append({"OSAAppletShowStartupScreen", QStringLiteral("NO")});
    tree.infoPlist(contents + QStringLiteral("/Info.plist"), keys);
    // PkgInfo joins the package type and the signature, so it has to agree with the keys above:
    // APPL and aplt give APPLaplt.
    tree.file(contents + QStringLiteral("/PkgInfo"), "APPLaplt");
    tree.file(contents + QStringLiteral("/MacOS/applet"),
        MachO::buildUniversal(BothArchitectures, MachO::FileType::Executable), true);
    // 16 characters of text and 8 further bytes make 24. The count must follow any change to the
    // literal, since its zero bytes rule out measuring it as a C string.
    tree.file(contents + QStringLiteral("/Resources/Scripts/main.scpt"),
        QByteArray("FasdUAS 1.101.10\x0e\0\0\0\x04\x0f\xff\xff", 24));
    tree.file(contents + QStringLiteral("/Resources/applet.icns"), QByteArray("icns\0\0\0\x08", 8));
    tree.file(contents + QStringLiteral("/Resources/applet.rsrc"), QByteArray(256, '\0'));
    tree.file(contents + QStringLiteral("/Resources/description.rtfd/TXT.rtf"), "{\\rtf1\\ansi}\n");
}

// The executable is a Mach-O bundle, which a host process loads instead of running it, and the
// package type BNDL goes with that.
void buildPlugin(Tree &tree, const QString &path, const QString &name)
{
    const QString contents = path + QStringLiteral("/Contents");
    tree.infoPlist(contents + QStringLiteral("/Info.plist"),
        bundleKeys(name, name, QStringLiteral("BNDL"), SampleBuilder::identifierFor(name)));
    tree.file(contents + QStringLiteral("/MacOS/") + name,
        MachO::buildUniversal(BothArchitectures, MachO::FileType::Bundle), true);
    tree.file(
        contents + QStringLiteral("/Resources/en.lproj/Localizable.strings"), "\"Hello\" = \"Hello\";\n");
}

// Both application kinds share "app", so an application and a script application of the same name
// cannot be built in the same folder.
QString extensionOf(SampleBuilder::Kind kind)
{
    switch (kind) {
    case SampleBuilder::Kind::Application:
    case SampleBuilder::Kind::ScriptApplication:
        return QStringLiteral("app");
    case SampleBuilder::Kind::Plugin:
        return QStringLiteral("plugin");
    case SampleBuilder::Kind::Framework:
        return QStringLiteral("framework");
    case SampleBuilder::Kind::Package:
        return QStringLiteral("pkg");
    case SampleBuilder::Kind::DiskImage:
        return QStringLiteral("dmg");
    }
    return QString();
}

const QString ApplicationIdentityPrefix = QStringLiteral("Developer ID Application: ");

// Signs an application and all its nested code the way a developer ships it.
Result<QString> signApplication(const QString &app)
{
    // The first identity with the right prefix decides. If signing with it fails, that error is
    // returned and later identities are not tried.
    for (const KeychainIdentity &identity : Keychain::current().validIdentities()) {
        if (!identity.commonName.startsWith(ApplicationIdentityPrefix))
            continue;
        SigningOptions options;
        options.identity = SigningIdentity{identity.commonName, identity.team, identity.sha1};
        options.runtime = true;
        options.timestamp = true;
        options.digestAlgorithms = {QStringLiteral("sha1"), QStringLiteral("sha256")};
        options.deep = true;
        const auto outcome = CodeSigner(options).sign(app);
        return outcome ? Result<QString>(app) : Result<QString>::failure(outcome.error());
    }
    return Result<QString>::failure(QStringLiteral("no Developer ID Application identity in the keychain"));
}

Result<QString> buildContainer(
    SampleBuilder::Kind kind, const QString &path, const QString &name, bool signedContents)
{
    // Staging sits beside the target under a hidden name. QTemporaryDir removes it with its
    // content when this function returns, on success and on failure alike.
    QTemporaryDir staging(QFileInfo(path).path() + QStringLiteral("/.sample-XXXXXX"));
    if (!staging.isValid())
        return Result<QString>::failure(
            QStringLiteral("cannot create a staging folder: ") + staging.errorString());
    Tree tree;
    const QString app = staging.path() + QStringLiteral("/%1.app").arg(name);
    buildApplication(tree, app, name);
    if (!tree.ok())
        return Result<QString>::failure(tree.error());
    // Signing comes after the last change to the application, since a later change would break the
    // signature, and before the wrapping, which takes the staging folder as it stands.
    if (signedContents) {
        if (const auto signing = signApplication(app); !signing)
            return signing;
    }
    QString error;
    if (kind == SampleBuilder::Kind::Package) {
        // The staging folder itself is the payload, so it must hold nothing but NAME.app at this
        // point; whatever else lies there would be packaged for /Applications too.
        const auto package = FlatPackage::fromPayloadFolder(staging.path(),
            SampleBuilder::identifierFor(name), QStringLiteral("1.0"), QStringLiteral("/Applications"));
        if (!package || !package->write(path, &error))
            return Result<QString>::failure(package ? error : package.error());
        return path;
    }
    // This link is made after the package branch has returned, so it ends up in disk images and
    // not in a package's payload.
    tree.link(QStringLiteral("/Applications"), staging.path() + QStringLiteral("/Applications"));
    const auto image = DiskImage::fromFolder(staging.path(), name);
    // The message comes from the step that failed: the link first, then the creation of the image,
    // and error only when an existing image could not be written.
    if (!tree.ok() || !image || !image->write(path, &error))
        return Result<QString>::failure(!tree.ok() ? tree.error() : image ? error : image.error());
    return path;
}

} // namespace

// The match is exact and case-sensitive: "dmg" is known, "DMG" gives nullopt.
std::optional<SampleBuilder::Kind> SampleBuilder::kindNamed(const QString &name)
{
    if (name == QLatin1String("app"))
        return Kind::Application;
    if (name == QLatin1String("script-app"))
        return Kind::ScriptApplication;
    if (name == QLatin1String("plugin"))
        return Kind::Plugin;
    if (name == QLatin1String("framework"))
        return Kind::Framework;
    if (name == QLatin1String("pkg"))
        return Kind::Package;
    if (name == QLatin1String("dmg"))
        return Kind::DiskImage;
    return std::nullopt;
}

QString SampleBuilder::defaultName(Kind kind)
{
    switch (kind) {
    case Kind::Application:
        return QStringLiteral("Sample App");
    case Kind::ScriptApplication:
        return QStringLiteral("Sample Script");
    case Kind::Plugin:
        return QStringLiteral("Sample Plugin");
    case Kind::Framework:
        return QStringLiteral("Sample");
    case Kind::Package:
        return QStringLiteral("Sample Installer");
    case Kind::DiskImage:
        return QStringLiteral("Sample Disk");
    }
    return QString();
}

// Turns a display name into an identifier: "My App_2.0" gives org.kestrane.sample.my-app20.
// Different names can share one, as "A.B" and "AB" both end in "ab", so it is not a unique key.
QString SampleBuilder::identifierFor(const QString &name)
{
    QString suffix;
    // Letters with accents keep their base letter ("Ünïcode" gives "unicode").
    for (const QChar c : name.normalized(QString::NormalizationForm_D).toLower()) {
        // Decomposition has split an accented letter into its base letter and a combining mark.
        // The mark matches neither branch and is dropped, like other punctuation and letters
        // outside a to z.
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            suffix.append(c);
        else if (c == QLatin1Char(' ') || c == QLatin1Char('-'))
            suffix.append(QLatin1Char('-'));
    }
    // A name with no usable character, for example one written entirely in Chinese, would leave
    // the identifier ending in a dot, so "item" takes its place.
    return IdentifierPrefix + (suffix.isEmpty() ? QStringLiteral("item") : suffix);
}

Result<QString> SampleBuilder::build(
    Kind kind, const QString &folder, const QString &givenName, bool signedContents)
{
    const QString name = givenName.isEmpty() ? defaultName(kind) : givenName;
    // A slash would move the item out of folder, and a leading dot would hide it.
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return Result<QString>::failure(QStringLiteral("unusable name: %1").arg(name));
    if (!QFileInfo(folder).isDir())
        return Result<QString>::failure(QStringLiteral("%1: no such folder").arg(folder));
    const QString path = QDir(folder).absoluteFilePath(name + QLatin1Char('.') + extensionOf(kind));
    // exists() follows links and answers false for a dangling one, so isSymLink is needed to
    // notice that the name is taken.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return Result<QString>::failure(QStringLiteral("%1: already exists").arg(path));
    // Containers branch off before the refusal below because they are the kinds that accept
    // signedContents.
    if (kind == Kind::Package || kind == Kind::DiskImage)
        return buildContainer(kind, path, name, signedContents);
    if (signedContents)
        return Result<QString>::failure(QStringLiteral("only a pkg or dmg can be made with signed contents"));
    Tree tree;
    switch (kind) {
    case Kind::Application:
        buildApplication(tree, path, name);
        break;
    case Kind::ScriptApplication:
        buildScriptApplication(tree, path, name);
        break;
    case Kind::Plugin:
        buildPlugin(tree, path, name);
        break;
    case Kind::Framework:
        addFramework(tree, path, name);
        break;
    case Kind::Package:
    case Kind::DiskImage:
        break;
    }
    if (!tree.ok()) {
        // The path did not exist when checked above, so this removes a half-written item and
        // nothing that was there before.
        QDir(path).removeRecursively();
        return Result<QString>::failure(tree.error());
    }
    return path;
}
