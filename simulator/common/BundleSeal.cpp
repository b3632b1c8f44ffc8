/*
 * Records what a bundle contains and finds what has changed since. A Walker goes through the
 * contents folder and makes one entry for each file, link or piece of nested code; toPlist writes
 * the entries as a CodeResources list, fromPlist reads them back, and differences compares a
 * sealed set with a fresh scan. Nested code is recorded by the hash in its own signature, so it
 * must be signed before the bundle around it is scanned.
 */
#include "BundleSeal.h"

#include "MachO.h"
#include "Signature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <filesystem>
#include <plist/plist.h>

namespace {

const QString SealFolderName = QStringLiteral("_CodeSignature");
const QString TicketFileName = QStringLiteral("CodeResources");

QString join(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// The link's text is read as stored. Qt's symLinkTarget would give an absolute path, and the seal
// would then change whenever the bundle is moved.
QString linkTarget(const QString &path)
{
    std::error_code error;
    const auto target = std::filesystem::read_symlink(std::filesystem::path(path.toStdString()), error);
    return error ? QString() : QString::fromStdString(target.string());
}

// Both digests come from one pass in chunks of 65536 bytes, so a large file is never held in
// memory whole. The entry is changed only on success.
bool fileDigests(const QString &path, SealEntry &entry)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    constexpr qint64 ChunkSize = 1 << 16;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(ChunkSize);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return false;
        sha1.addData(chunk);
        sha256.addData(chunk);
    }
    entry.sha1 = sha1.result();
    entry.sha256 = sha256.result();
    return true;
}

// A versioned framework counts even when it has no executable. Another bundle counts only when its
// executable exists; otherwise it is walked as a plain folder and its files are sealed one by one.
bool isNestedBundle(const QString &path)
{
    if (BundleLayout::isFrameworkFolder(path))
        return true;
    const auto layout = BundleLayout::of(path);
    return layout && layout->hasExecutable();
}

// A framework is signed in its current version folder, so that is where its signature is read. The
// result is empty when no current version can be found.
QString codePathOf(const QString &path)
{
    return BundleLayout::isFrameworkFolder(path) ? BundleLayout::currentVersionOf(path) : path;
}

// The entry keeps the path of the item in the bundle, while the hash may come from a version
// folder below it. Unsigned code still gets an entry, with an empty cdhash, which sameSealAs never
// accepts.
SealEntry codeEntry(const QString &relative, const QString &full)
{
    SealEntry entry;
    entry.path = relative;
    entry.kind = SealEntry::Kind::Code;
    const Signature::CodeSignature signature = Signature::read(codePathOf(full));
    if (signature.isSigned && signature.main()) {
        entry.cdhash = signature.main()->cdhash;
        entry.identifier = signature.main()->identifier;
    }
    return entry;
}

// Collects entries and nested code in one recursive pass. It keeps only a reference to the layout,
// which must outlive it, and its lists grow with each walk, so each scan uses a new Walker.
class Walker {
public:
    explicit Walker(const BundleLayout &layout)
        : m_layout(layout)
    {
    }

    void walk(const QString &folder, const QString &relative)
    {
        // Hidden files must be listed or they could be added unnoticed, and the System flag brings
        // in broken links. Sorting by name makes the order repeatable.
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &info : entries) {
            const QString rel = relative.isEmpty() ? info.fileName() : join(relative, info.fileName());
            const QString full = info.filePath();
            if (isExcluded(rel, full))
                continue;
            visit(info, rel, full);
        }
    }

    QList<SealEntry> entries;
    QStringList nested;

private:
    bool isExcluded(const QString &rel, const QString &full) const
    {
        // The signature is kept in the seal folder and the main executable, and signing changes
        // both, so sealing them would break the seal at once. The folder is skipped only at the
        // top: "Resources/_CodeSignature" is still sealed.
        if (rel == SealFolderName || full == m_layout.executable)
            return true;
        // A ticket is attached after signing and must not show up as an added file. A framework
        // version has no ticket, so a file of that name there is sealed like the rest.
        return !m_layout.frameworkVersion && rel == TicketFileName;
    }

    void visit(const QFileInfo &info, const QString &rel, const QString &full)
    {
        // Links come first because isDir and isFile follow them: a link to a folder would
        // otherwise be walked, without end if it pointed to a parent.
        if (info.isSymLink()) {
            SealEntry entry;
            entry.path = rel;
            entry.kind = SealEntry::Kind::Link;
            entry.target = linkTarget(full);
            entries.append(entry);
        } else if (info.isDir()) {
            if (isNestedBundle(full)) {
                // The walk stops here: the files inside are covered by the nested bundle's own
                // seal, and this one holds only its code hash.
                entries.append(codeEntry(rel, full));
                nested.append(codePathOf(full));
            } else {
                walk(full, rel);
            }
        } else if (info.isFile()) {
            // A loose Mach-O file, such as a helper tool or a library, is sealed by its signature
            // like a bundle, not by a digest of its bytes.
            if (MachO::isMachOFile(full)) {
                entries.append(codeEntry(rel, full));
                nested.append(full);
                return;
            }
            SealEntry entry;
            entry.path = rel;
            if (fileDigests(full, entry))
                entries.append(entry);
        }
    }

    const BundleLayout &m_layout;
};

// libplist helpers.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};

plist_t dataNode(const QByteArray &bytes)
{
    return plist_new_data(bytes.constData(), quint64(bytes.size()));
}

plist_t stringNode(const QString &text)
{
    return plist_new_string(text.toUtf8().constData());
}

// The rules are only written into the list. Neither the Walker nor fromPlist consults them, so a
// change here does not alter what is sealed.
plist_t rulesNode(bool second)
{
    constexpr int LocalisationWeight = 1000;
    plist_t rules = plist_new_dict();
    // Setting an item hands the node to the dictionary, so only the outermost dictionary is ever
    // freed.
    plist_dict_set_item(rules, "^Resources/", plist_new_bool(1));
    plist_t lproj = plist_new_dict();
    plist_dict_set_item(lproj, "optional", plist_new_bool(1));
    plist_dict_set_item(lproj, "weight", plist_new_real(LocalisationWeight));
    plist_dict_set_item(rules, "^Resources/.*\\.lproj/", lproj);
    plist_dict_set_item(rules, "^version.plist$", plist_new_bool(1));
    if (second) {
        plist_t nested = plist_new_dict();
        plist_dict_set_item(nested, "nested", plist_new_bool(1));
        plist_dict_set_item(nested, "weight", plist_new_real(10));
        plist_dict_set_item(rules,
            "^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
            "(Automator|Spotlight|LoginItems))/",
            nested);
    }
    return rules;
}

QString nodeString(plist_t node)
{
    // A null node is accepted, so the result of a lookup can be passed in unchecked; a missing or
    // wrongly typed value reads as empty.
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return QString();
    char *text = nullptr;
    plist_get_string_val(node, &text);
    const QString value = QString::fromUtf8(text);
    free(text);
    return value;
}

QByteArray nodeData(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return QByteArray();
    char *bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &bytes, &length);
    // The bytes are copied into the array before libplist's buffer is freed.
    const QByteArray value(bytes, qsizetype(length));
    free(bytes);
    return value;
}

std::optional<SealEntry> entryFromNode(const QString &path, plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DICT)
        return std::nullopt;
    SealEntry entry;
    entry.path = path;
    // The keys present decide the kind: a symlink first, then a code hash or a requirement, and
    // anything else is read as a resource.
    if (plist_t link = plist_dict_get_item(node, "symlink")) {
        entry.kind = SealEntry::Kind::Link;
        entry.target = nodeString(link);
    } else if (plist_dict_get_item(node, "cdhash") || plist_dict_get_item(node, "requirement")) {
        entry.kind = SealEntry::Kind::Code;
        // The list holds raw bytes and the entry holds lower-case hex: the two bytes AB 12 become
        // "ab12", and toPlist turns them back.
        entry.cdhash = QString::fromLatin1(nodeData(plist_dict_get_item(node, "cdhash")).toHex());
        entry.identifier = nodeString(plist_dict_get_item(node, "identifier"));
    } else {
        entry.sha1 = nodeData(plist_dict_get_item(node, "hash"));
        entry.sha256 = nodeData(plist_dict_get_item(node, "hash2"));
    }
    return entry;
}

} // namespace

bool SealEntry::sameSealAs(const SealEntry &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::Resource:
        return sha256 == other.sha256 && sha1 == other.sha1;
    case Kind::Link:
        return target == other.target;
    case Kind::Code:
        // Two empty hashes do not match, so unsigned nested code is reported as modified even if
        // nobody touched it.
        return !cdhash.isEmpty() && cdhash == other.cdhash;
    }
    return false;
}

namespace BundleSeal {

QList<SealEntry> scan(const BundleLayout &layout)
{
    Walker walker(layout);
    walker.walk(layout.contents, QString());
    return walker.entries;
}

// Only the outermost nested items are listed, since the walk does not enter them. Code deeper down
// is found by calling this again with the layout of each nested bundle.
QStringList nestedCode(const BundleLayout &layout)
{
    Walker walker(layout);
    walker.walk(layout.contents, QString());
    return walker.nested;
}

QByteArray toPlist(const QList<SealEntry> &entries, const QString &teamIdentifier)
{
    std::unique_ptr<void, PlistDeleter> root(plist_new_dict());
    plist_t files = plist_new_dict();
    plist_t files2 = plist_new_dict();
    for (const SealEntry &entry : entries) {
        const QByteArray key = entry.path.toUtf8();
        plist_t item = plist_new_dict();
        switch (entry.kind) {
        case SealEntry::Kind::Resource:
            // The older "files" dictionary takes resources alone, as a bare SHA-1; links and
            // nested code appear only in "files2".
            plist_dict_set_item(files, key.constData(), dataNode(entry.sha1));
            plist_dict_set_item(item, "hash", dataNode(entry.sha1));
            plist_dict_set_item(item, "hash2", dataNode(entry.sha256));
            break;
        case SealEntry::Kind::Link:
            plist_dict_set_item(item, "symlink", stringNode(entry.target));
            break;
        case SealEntry::Kind::Code:
            plist_dict_set_item(item, "cdhash", dataNode(QByteArray::fromHex(entry.cdhash.toLatin1())));
            plist_dict_set_item(item, "identifier", stringNode(entry.identifier));
            // For the identifier com.example.tool and the team TEAM1 this reads: identifier
            // "com.example.tool" and anchor apple generic and certificate leaf[subject.OU] =
            // "TEAM1".
            plist_dict_set_item(item, "requirement",
                stringNode(QStringLiteral("identifier \"%1\" and anchor apple generic and certificate "
                                          "leaf[subject.OU] = \"%2\"")
                               .arg(entry.identifier, teamIdentifier)));
            break;
        }
        plist_dict_set_item(files2, key.constData(), item);
    }
    plist_dict_set_item(root.get(), "files", files);
    plist_dict_set_item(root.get(), "files2", files2);
    plist_dict_set_item(root.get(), "rules", rulesNode(false));
    plist_dict_set_item(root.get(), "rules2", rulesNode(true));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    const QByteArray bytes(xml, qsizetype(length));
    // libplist allocated the text, so its own function releases it, after the copy has been made.
    plist_to_xml_free(xml);
    return bytes;
}

std::optional<QList<SealEntry>> fromPlist(const QByteArray &bytes)
{
    plist_t parsed = nullptr;
    if (!bytes.isEmpty())
        plist_from_memory(bytes.constData(), quint32(bytes.size()), &parsed);
    // The pointer takes the tree before the checks, so the early returns free it too. Empty input
    // is never parsed and ends as none.
    std::unique_ptr<void, PlistDeleter> root(parsed);
    if (!parsed || plist_get_node_type(parsed) != PLIST_DICT)
        return std::nullopt;
    // Only "files2" is read back, because it holds every kind of entry.
    plist_t files2 = plist_dict_get_item(parsed, "files2");
    if (!files2 || plist_get_node_type(files2) != PLIST_DICT)
        return std::nullopt;
    QList<SealEntry> entries;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(files2, &iterator);
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        // A null key marks the end. The key is a copy to be freed here, while the value still
        // belongs to the tree.
        plist_dict_next_item(files2, iterator, &key, &value);
        if (!key)
            break;
        const QString path = QString::fromUtf8(key);
        free(key);
        const auto entry = entryFromNode(path, value);
        // One malformed entry rejects the whole list, so a damaged seal is not taken for a shorter
        // one. The iterator has no owner and is freed on both ways out.
        if (!entry) {
            free(iterator);
            return std::nullopt;
        }
        entries.append(*entry);
    }
    free(iterator);
    return entries;
}

// An empty result means that the bundle matches its seal. With a and b sealed, and now a changed b
// and a new c, the lines are: b modified, c added, a missing.
QStringList differences(
    const BundleLayout &layout, const QList<SealEntry> &sealed, const QList<SealEntry> &current)
{
    // The map points into the sealed list, which must stay unchanged while it is used. If a path
    // occurs twice, the later entry wins.
    QHash<QString, const SealEntry *> sealedByPath;
    for (const SealEntry &entry : sealed)
        sealedByPath.insert(entry.path, &entry);
    QStringList lines;
    QSet<QString> seen;
    for (const SealEntry &entry : current) {
        seen.insert(entry.path);
        const SealEntry *old = sealedByPath.value(entry.path);
        if (!old)
            lines.append(QStringLiteral("file added: ") + join(layout.contents, entry.path));
        else if (!old->sameSealAs(entry))
            lines.append(QStringLiteral("file modified: ") + join(layout.contents, entry.path));
    }
    // A second pass is needed because a removed file has no entry in the current list and the loop
    // above cannot meet it.
    for (const SealEntry &entry : sealed) {
        if (!seen.contains(entry.path))
            lines.append(QStringLiteral("file missing: ") + join(layout.contents, entry.path));
    }
    return lines;
}

} // namespace BundleSeal
