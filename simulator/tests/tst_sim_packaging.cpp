// ditto, hdiutil, the disk-image format, xattr, xcrun and file as Kestrane runs them.
#include "DiskImage.h"
#include "SimEnvironment.h"
#include "TemporarySystemRoot.h"
#include "ToolRun.h"
#include "TreeHash.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A failed QVERIFY returns from this helper only: the test is marked as failed, but its next lines
// still run.
void writeFile(const QString &path, const QByteArray &contents, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    // The mode is set explicitly because the umask would otherwise shape that of a new file.
    QVERIFY(file.setPermissions(permissions));
}

void makeLink(const QString &target, const QString &link)
{
    // symlink stores the target as plain text and does not look it up, so relative and dangling
    // targets work.
    QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0);
}

// A bundle with what breaks naive archivers: a framework's version links, a dangling link,
// non-ASCII and spaced names, an empty folder, unusual modes, a read-only folder.
QString makeBundle(const QString &parent)
{
    const QString bundle = parent + QStringLiteral("/My Äpp.app");
    const QString contents = bundle + QStringLiteral("/Contents");
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // The space after \xfe ends the hex escape. A b directly behind it would be read as another
    // hex digit.
    writeFile(contents + QStringLiteral("/MacOS/My Äpp"), "\xcf\xfa\xed\xfe binary", executable);
    writeFile(
        contents + QStringLiteral("/Resources/Résumé ñ.txt"), "ü\n", QFile::ReadOwner | QFile::WriteOwner);
    writeFile(contents + QStringLiteral("/Resources/Locked/read-only.txt"), "x", QFile::ReadOwner);
    const QString framework = contents + QStringLiteral("/Frameworks/Kit.framework");
    writeFile(framework + QStringLiteral("/Versions/A/Kit"), "kit", executable);
    // Both links are relative, so they still resolve after the bundle is copied, archived or
    // mounted elsewhere. Kit leads through Current to Versions/A/Kit.
    makeLink(QStringLiteral("A"), framework + QStringLiteral("/Versions/Current"));
    makeLink(QStringLiteral("Versions/Current/Kit"), framework + QStringLiteral("/Kit"));
    // Resolves to a name directly inside the bundle folder, where nothing of that name exists.
    makeLink(QStringLiteral("../nowhere"), contents + QStringLiteral("/dangling"));
    QDir().mkpath(contents + QStringLiteral("/Empty Folder"));
    // Locked last, because without write permission on the folder its file could no longer be
    // created. cleanup has to undo this.
    QFile::setPermissions(contents + QStringLiteral("/Resources/Locked"), QFile::ReadOwner | QFile::ExeOwner);
    return bundle;
}

QString lastLine(const QByteArray &output)
{
    // split gives at least one piece even for empty output, so last() is valid here.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return QString::fromUtf8(lines.last());
}

// The hdiutil attach rule: the text after the last tab, trimmed.
QString mountPointOf(const QByteArray &output)
{
    const QString text = QString::fromUtf8(output);
    // A line "/dev/disk2s1", tab, "Apple_HFS", tab, "/Volumes/X" gives /Volumes/X. Without a tab
    // lastIndexOf is -1, so mid starts at 0 and the whole text is returned. Spaces inside the
    // volume name survive, as only tabs separate the columns.
    return text.mid(text.lastIndexOf(QLatin1Char('\t')) + 1).trimmed();
}

QProcessEnvironment utf8Environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // unzip needs a UTF-8 locale to print and create the bundle's non-ASCII names unchanged.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
}

QByteArray thinMachOHeader()
{
    // mach_header_64: MH_MAGIC_64, CPU_TYPE_X86_64, CPU_SUBTYPE_X86_64_ALL, MH_EXECUTE, no commands.
    const quint32 fields[] = {0xfeedfacf, 0x01000007, 3, 2, 0, 0, 0, 0};
    QByteArray bytes;
    // The fields are appended in the machine's own byte order, 8 fields of 4 bytes, 32 bytes in
    // all.
    for (quint32 field : fields)
        bytes.append(reinterpret_cast<const char *>(&field), sizeof field);
    return bytes;
}

bool hasAttributes(const QString &path)
{
    char buffer[1024];
    // llistxattr examines a link itself instead of its target. It returns the size of the name
    // list, so 0 means no attributes, and an error, -1, counts as none too.
    return ::llistxattr(QFile::encodeName(path).constData(), buffer, sizeof buffer) > 0;
}

} // namespace

// Runs the simulated tools as separate processes and checks DiskImage directly. init gives each
// test and each data row a new work folder, system root and bundle, and cleanup removes them, so
// tests may damage or mark the bundle freely. Results are compared by treeHash, by exact messages
// and by exit status.
class TestSimPackaging final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dittoArchiveRestoresExactlyWithUnzip();
    void dittoExtractsItsArchive();
    void dittoErrors();
    void dittoArchivesAnEmptyFolder();
    void dittoRefusesEntriesOutsideTheDestination();

    void diskImageKeepsContentDigestAcrossSlots();
    void diskImageRejectsDamage_data();
    void diskImageRejectsDamage();
    void diskImageRefusesUnsafeTrees_data();
    void diskImageRefusesUnsafeTrees();

    void hdiutilCreateAttachDetachRoundTrip();
    void hdiutilErrors();

    void xattrClearsRecursivelyWithoutFollowingLinks();
    void xattrWritesPrintsAndDeletes();

    void xcrunRunsDeveloperTools();
    void xcrunErrors();

    void filePassesThroughToTheSystemTool();

    void everyToolObeysTheScenario_data();
    void everyToolObeysTheScenario();

private:
    QStringList withPaths(QStringList arguments) const;

    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<TemporarySystemRoot> m_root;
    QString m_bundle;
};

void TestSimPackaging::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_root = std::make_unique<TemporarySystemRoot>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(m_root->pathOf(QStringLiteral("/sim"))));
    m_bundle = makeBundle(m_work->path());
}

void TestSimPackaging::cleanup()
{
    // Read-only folders must open up before the temporary folders can go.
    QFile::setPermissions(m_bundle + QStringLiteral("/Contents/Resources/Locked"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Copies unpacked by a test contain their own read-only Locked folder, so the whole work
    // folder is opened up and not just the original bundle.
    runProgram(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"), m_work->path()});
    m_root.reset();
    m_work.reset();
}

void TestSimPackaging::dittoArchiveRestoresExactlyWithUnzip()
{
    const QString zip = m_work->filePath(QStringLiteral("My Äpp.zip"));
    // Taken before archiving, to show as well that ditto leaves its source untouched.
    const QByteArray before = treeHash(m_bundle);
    const ToolRun made =
        runProgram(simulatorProgram(QStringLiteral("ditto")), {"-c", "-k", "--keepParent", m_bundle, zip});
    QCOMPARE(made.status, 0);
    QCOMPARE(treeHash(m_bundle), before);

    // unzip is an independent reader, so the archive must be a regular zip and not merely one that
    // the simulated ditto understands. -Z1 prints the bare entry names.
    const ToolRun listing = runProgram(QStringLiteral("unzip"), {"-Z1", zip}, utf8Environment());
    QCOMPARE(listing.status, 0);
    // With --keepParent the first entry is the bundle folder itself, and the slash marks it as a
    // folder.
    QCOMPARE(QString::fromUtf8(listing.out.split('\n').first()), QStringLiteral("My Äpp.app/"));

    const QString out = m_work->filePath(QStringLiteral("unzipped"));
    QVERIFY(QDir().mkpath(out));
    const ToolRun unzip = runProgram(QStringLiteral("unzip"), {"-q", zip, "-d", out}, utf8Environment());
    QCOMPARE(unzip.status, 0);
    // The same hash after unpacking means that everything treeHash covers came through the
    // archive.
    QCOMPARE(treeHash(out + QStringLiteral("/My Äpp.app")), before);
}

void TestSimPackaging::dittoExtractsItsArchive()
{
    const QString zip = m_work->filePath(QStringLiteral("a.zip"));
    QCOMPARE(
        runProgram(simulatorProgram(QStringLiteral("ditto")), {"-c", "-k", "--keepParent", m_bundle, zip})
            .status,
        0);
    const QString out = m_work->filePath(QStringLiteral("extracted"));
    // The destination does not exist yet; ditto has to create it.
    const ToolRun extracted = runProgram(simulatorProgram(QStringLiteral("ditto")), {"-x", "-k", zip, out});
    QCOMPARE(extracted.status, 0);
    QCOMPARE(treeHash(out + QStringLiteral("/My Äpp.app")), treeHash(m_bundle));
}

void TestSimPackaging::dittoArchivesAnEmptyFolder()
{
    const QString empty = m_work->filePath(QStringLiteral("empty"));
    const QString zip = m_work->filePath(QStringLiteral("empty.zip"));
    QVERIFY(QDir().mkpath(empty));
    // Without --keepParent only the folder's contents are archived, and here there are none.
    QCOMPARE(runProgram(simulatorProgram(QStringLiteral("ditto")), {"-c", "-k", empty, zip}).status, 0);
    QFile file(zip);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A zip without entries is its end record alone: 4 signature bytes and 18 zero bytes, 22 in
    // all.
    QCOMPARE(file.readAll(), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    const QString out = m_work->filePath(QStringLiteral("out"));
    QCOMPARE(runProgram(simulatorProgram(QStringLiteral("ditto")), {"-x", "-k", zip, out}).status, 0);
    QVERIFY(QDir(out).isEmpty());
}

void TestSimPackaging::dittoErrors()
{
    const QString missing = m_work->filePath(QStringLiteral("missing.app"));
    const ToolRun run = runProgram(simulatorProgram(QStringLiteral("ditto")),
        {"-c", "-k", "--keepParent", missing, m_work->filePath(QStringLiteral("m.zip"))});
    QCOMPARE(run.status, 1);
    QCOMPARE(
        QString::fromUtf8(run.err), QStringLiteral("ditto: %1: No such file or directory\n").arg(missing));
    // A failed run must not leave an archive that could be taken for a finished one.
    QVERIFY(!QFile::exists(m_work->filePath(QStringLiteral("m.zip"))));

    // With a single path there is no destination, so the tool answers with its usage text.
    const ToolRun usage = runProgram(simulatorProgram(QStringLiteral("ditto")), {"-c", "-k", m_bundle});
    QCOMPARE(usage.status, 1);
    QVERIFY(usage.err.startsWith("Usage: ditto"));
}

void TestSimPackaging::dittoRefusesEntriesOutsideTheDestination()
{
    const QString zip = m_work->filePath(QStringLiteral("evil.zip"));
    // Python's zipfile stores the entry names as given, so the climbing name really gets into the
    // archive.
    const ToolRun made = runProgram(QStringLiteral("/usr/bin/python3"),
        {"-c",
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    z.writestr('fine.txt', 'ok')\n"
            "    z.writestr('../escaped.txt', 'bad')\n",
            zip});
    QCOMPARE(made.status, 0);
    // The destination lies two levels down, so ../escaped.txt would land in "inside", still within
    // the work folder where the check below can look for it.
    const QString out = m_work->filePath(QStringLiteral("inside/dest"));
    QVERIFY(QDir().mkpath(out));
    const ToolRun run = runProgram(simulatorProgram(QStringLiteral("ditto")), {"-x", "-k", zip, out});
    // One bad entry makes the whole run fail, although fine.txt is acceptable.
    QCOMPARE(run.status, 1);
    QVERIFY(!QFile::exists(m_work->filePath(QStringLiteral("inside/escaped.txt"))));
}

void TestSimPackaging::diskImageKeepsContentDigestAcrossSlots()
{
    const Result<DiskImage> made = DiskImage::fromSource(m_bundle, QStringLiteral("My Äpp"));
    QVERIFY2(made.ok(), qPrintable(made.error()));
    const QString path = m_work->filePath(QStringLiteral("slots.dmg"));
    QVERIFY(made->write(path));
    QVERIFY(DiskImage::isDiskImage(path));
    // An ordinary binary must not be recognized as an image.
    QVERIFY(!DiskImage::isDiskImage(m_bundle + QStringLiteral("/Contents/MacOS/My Äpp")));

    // The content digest must leave out both slots. Otherwise adding a signature, and later a
    // ticket, would change the very digest that the signature was made for.
    QVERIFY(DiskImage::writeSignature(path, "signature bytes"));
    QVERIFY(DiskImage::writeTicket(path, "ticket bytes"));
    const Result<DiskImage> read = DiskImage::read(path);
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QCOMPARE(read->signature(), QByteArray("signature bytes"));
    QCOMPARE(read->ticket(), QByteArray("ticket bytes"));
    QCOMPARE(read->contentDigest(), made->contentDigest());
    QCOMPARE(read->volumeName(), QStringLiteral("My Äpp"));
    // UDZO is what fromSource chooses when no format is passed.
    QCOMPARE(read->format(), QStringLiteral("UDZO"));
    QCOMPARE(read->entries(), made->entries());

    // Any change to the tree changes what a signature seals.
    QList<DiskImageEntry> changed = made->entries();
    // Flips the lowest mode bit, execute for others: 0644 becomes 0645. Names and contents stay
    // the same, so the digest has to cover modes too.
    changed.last().mode ^= 1;
    QVERIFY(
        DiskImage::fromEntries(changed, QStringLiteral("My Äpp"))->contentDigest() != made->contentDigest());
}

void TestSimPackaging::diskImageRejectsDamage_data()
{
    // The names are matched by the branches in diskImageRejectsDamage. "extra" has no branch of
    // its own and falls to the last else.
    QTest::addColumn<QString>("damage");
    QTest::newRow("empty") << "empty";
    QTest::newRow("magic only") << "magic";
    QTest::newRow("cut in the tree") << "half";
    QTest::newRow("cut before the slots") << "slots";
    QTest::newRow("flipped tree byte") << "flip";
    QTest::newRow("extra bytes") << "extra";
}

void TestSimPackaging::diskImageRejectsDamage()
{
    QFETCH(QString, damage);
    // Starts from a valid image, so a refusal below can only come from the damage done here.
    const Result<DiskImage> made =
        DiskImage::fromSource(m_bundle, QStringLiteral("V"), QStringLiteral("UDRO"));
    QVERIFY(made.ok());
    QByteArray bytes = made->toBytes();
    const qsizetype slotBytes = 16; // two tags and two empty lengths
    // Each branch damages the image differently. "flip" keeps the length and changes one bit in
    // the third byte before the slots: with 1000 bytes the slots start at 984 and byte 981 is
    // changed. Only a check of the content can notice that, while the cuts and the added bytes
    // upset the structure.
    if (damage == QLatin1String("empty"))
        bytes.clear();
    else if (damage == QLatin1String("magic"))
        bytes.truncate(8);
    else if (damage == QLatin1String("half"))
        bytes.truncate(bytes.size() / 2);
    else if (damage == QLatin1String("slots"))
        bytes.chop(slotBytes);
    else if (damage == QLatin1String("flip"))
        bytes[bytes.size() - slotBytes - 3] = char(bytes.at(bytes.size() - slotBytes - 3) ^ 0x40);
    else
        bytes.append("junk");
    QVERIFY(!DiskImage::fromBytes(bytes).ok());
}

void TestSimPackaging::diskImageRefusesUnsafeTrees_data()
{
    using Kind = DiskImageEntry::Kind;
    QTest::addColumn<QList<DiskImageEntry>>("entries");
    // A valid tree needs this entry: the folder with the empty path that the others lie in.
    const DiskImageEntry root{QString(), Kind::Directory, 0755, {}};
    // The file entry itself is fine; only the root entry is lacking.
    QTest::newRow("no root") << QList<DiskImageEntry>{{QStringLiteral("a"), Kind::File, 0644, "x"}};
    QTest::newRow("climbs out") << QList<DiskImageEntry>{
        root, {QStringLiteral("../a"), Kind::File, 0644, "x"}};
    QTest::newRow("absolute") << QList<DiskImageEntry>{
        root, {QStringLiteral("/etc/a"), Kind::File, 0644, "x"}};
    // Each entry would be acceptable without the other. Together they would write l/a through the
    // link to /tmp/a, outside the volume.
    QTest::newRow("through a link") << QList<DiskImageEntry>{root,
        {QStringLiteral("l"), Kind::SymbolicLink, 0777, "/tmp"},
        {QStringLiteral("l/a"), Kind::File, 0644, "x"}};
    // The contents differ, so neither entry could be dropped as a harmless repeat.
    QTest::newRow("twice") << QList<DiskImageEntry>{
        root, {QStringLiteral("a"), Kind::File, 0644, "x"}, {QStringLiteral("a"), Kind::File, 0644, "y"}};
}

void TestSimPackaging::diskImageRefusesUnsafeTrees()
{
    QFETCH(QList<DiskImageEntry>, entries);
    // The tree is refused while the image is being built, before there is anything to write or
    // mount.
    QVERIFY(!DiskImage::fromEntries(entries, QStringLiteral("V")).ok());
}

void TestSimPackaging::hdiutilCreateAttachDetachRoundTrip()
{
    const QString hdiutil = simulatorProgram(QStringLiteral("hdiutil"));
    const QString image = m_work->filePath(QStringLiteral("My_Äpp.dmg"));
    // -plist and -verbose are used together on purpose: the property list must have standard
    // output to itself, while the progress text goes to standard error. The checks below look at
    // each stream.
    const ToolRun created = runProgram(hdiutil,
        {"create", image, "-format", "UDZO", "-ov", "-volName", "My Äpp", "-fs", "HFS+", "-srcfolder",
            m_bundle, "-plist", "-verbose"});
    QCOMPARE(created.status, 0);
    QVERIFY(created.out.contains(QStringLiteral("<string>%1</string>").arg(image).toUtf8()));
    QVERIFY(created.out.startsWith("<?xml"));
    QVERIFY(!created.err.isEmpty());

    const ToolRun attached =
        runProgram(hdiutil, {"attach", "-noverify", "-noidmereveal", "-noautoopen", image});
    QCOMPARE(attached.status, 0);
    // The mount folder is named after the volume, "My Äpp", and not after the file, My_Äpp.dmg. It
    // lies under the temporary root's /Volumes.
    const QString volume = m_root->pathOf(QStringLiteral("/Volumes/My Äpp"));
    // The tool prints the real path with the root in front, so a caller can open it as it stands.
    QCOMPARE(mountPointOf(attached.out), volume);
    QVERIFY(lastLine(attached.out).startsWith(QStringLiteral("/dev/disk")));
    // A bundle given as the source folder appears in the volume as one item; its contents are not
    // spread over the top level.
    QCOMPARE(QDir(volume).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"My Äpp.app"});
    QCOMPARE(treeHash(volume + QStringLiteral("/My Äpp.app")), treeHash(m_bundle));

    // A second image with the same volume name gets its own folder.
    const QString copy = m_work->filePath(QStringLiteral("copy.dmg"));
    QVERIFY(QFile::copy(image, copy));
    const ToolRun second = runProgram(hdiutil, {"attach", "-noverify", "-noidmereveal", "-noautoopen", copy});
    QCOMPARE(second.status, 0);
    // The first image is still attached, so the name is taken and " 1" is added.
    QCOMPARE(mountPointOf(second.out), volume + QStringLiteral(" 1"));

    // Each volume is detached by its own path, and its folder must vanish with it.
    for (const QString &mountPoint : {volume, volume + QStringLiteral(" 1")}) {
        const ToolRun detached = runProgram(hdiutil, {"detach", "-force", mountPoint});
        QCOMPARE(detached.status, 0);
        QVERIFY(!QFileInfo::exists(mountPoint));
    }
    // The volume was detached in the loop, so a repeat must fail instead of passing silently.
    const ToolRun again = runProgram(hdiutil, {"detach", "-force", volume});
    QCOMPARE(again.status, 1);
    QCOMPARE(again.err, QByteArray("hdiutil: detach failed - No such file or directory\n"));
}

void TestSimPackaging::hdiutilErrors()
{
    const QString hdiutil = simulatorProgram(QStringLiteral("hdiutil"));
    const QString image = m_work->filePath(QStringLiteral("x.dmg"));
    QCOMPARE(runProgram(hdiutil, {"create", image, "-srcfolder", m_bundle}).status, 0);
    // Without -ov an existing image is an error.
    const ToolRun exists = runProgram(hdiutil, {"create", image, "-srcfolder", m_bundle});
    QCOMPARE(exists.status, 1);
    QCOMPARE(exists.err, QByteArray("hdiutil: create failed - File exists\n"));
    // -ov rules out the "File exists" error, so the missing source is the only thing left to
    // complain about.
    const ToolRun noSource =
        runProgram(hdiutil, {"create", image, "-ov", "-srcfolder", m_work->filePath("none")});
    QCOMPARE(noSource.status, 1);
    QCOMPARE(noSource.err, QByteArray("hdiutil: create failed - No such file or directory\n"));

    QFile file(image);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Cuts the valid image in half. Only the start of the message is checked below, as the reason
    // after it is left open.
    file.resize(file.size() / 2);
    file.close();
    const ToolRun damaged = runProgram(hdiutil, {"attach", "-noverify", image});
    QCOMPARE(damaged.status, 1);
    QVERIFY(damaged.err.startsWith("hdiutil: attach failed - "));
    // A file that was never an image gets its own fixed message, unlike a damaged image.
    const ToolRun foreign =
        runProgram(hdiutil, {"attach", m_bundle + QStringLiteral("/Contents/MacOS/My Äpp")});
    QCOMPARE(foreign.err, QByteArray("hdiutil: attach failed - image not recognized\n"));
    // None of the failed attaches may leave a mount folder behind.
    QVERIFY(QDir(m_root->pathOf(QStringLiteral("/Volumes"))).isEmpty());

    // Only recorded volumes are ever removed, whatever folder is named.
    const ToolRun notMounted = runProgram(hdiutil, {"detach", "-force", m_bundle});
    QCOMPARE(notMounted.status, 1);
    QVERIFY(QFileInfo::exists(m_bundle));
}

void TestSimPackaging::xattrClearsRecursivelyWithoutFollowingLinks()
{
    const QString outside = m_work->filePath(QStringLiteral("outside.txt"));
    writeFile(outside, "o", QFile::ReadOwner | QFile::WriteOwner);
    // The direct call does two jobs: it finds out whether the file system stores user attributes
    // at all, and it marks the file outside the bundle whose attribute must survive.
    if (::setxattr(QFile::encodeName(outside).constData(), "user.probe", "1", 1, 0) != 0)
        QSKIP("this file system does not store user extended attributes");
    // Puts a way out of the bundle in the path of the recursive run.
    makeLink(outside, m_bundle + QStringLiteral("/Contents/outside link"));
    // Covers the bundle folder, a file, a file with a non-ASCII name and an empty folder.
    const QStringList marked{m_bundle, m_bundle + QStringLiteral("/Contents/MacOS/My Äpp"),
        m_bundle + QStringLiteral("/Contents/Resources/Résumé ñ.txt"),
        m_bundle + QStringLiteral("/Contents/Empty Folder")};
    for (const QString &path : marked) {
        // Linux lets ordinary users set attributes only in the user namespace, hence the prefix
        // before the Mac name.
        const ToolRun set = runProgram(
            QStringLiteral("setfattr"), {"-n", "user.com.apple.quarantine", "-v", "0081;5d;Safari;", path});
        QCOMPARE(set.status, 0);
        QVERIFY(hasAttributes(path));
    }

    const ToolRun cleared =
        runProgram(simulatorProgram(QStringLiteral("xattr")), {"-r", "-c", "-s", m_bundle});
    QCOMPARE(cleared.status, 0);
    QVERIFY(cleared.err.isEmpty());
    for (const QString &path : marked)
        QVERIFY2(!hasAttributes(path), qPrintable(path));
    // If xattr had followed the link, the mark on the outside file would be gone.
    QVERIFY(hasAttributes(outside));
}

void TestSimPackaging::xattrWritesPrintsAndDeletes()
{
    const QString xattr = simulatorProgram(QStringLiteral("xattr"));
    const QString file = m_bundle + QStringLiteral("/Contents/MacOS/My Äpp");
    // The first write doubles as the probe for attribute support, so a failure here skips the
    // test.
    if (runProgram(xattr, {"-w", "com.apple.quarantine", "q", file}).status != 0)
        QSKIP("this file system does not store user extended attributes");
    // The name comes back exactly as it was given to -w, without a Linux namespace prefix.
    QCOMPARE(runProgram(xattr, {file}).out, QByteArray("com.apple.quarantine\n"));
    QCOMPARE(runProgram(xattr, {"-p", "com.apple.quarantine", file}).out, QByteArray("q\n"));
    QCOMPARE(runProgram(xattr, {"-l", file}).out, QByteArray("com.apple.quarantine: q\n"));
    QCOMPARE(runProgram(xattr, {"-d", "com.apple.quarantine", file}).status, 0);
    // Asking again after -d proves the deletion and checks the message for an attribute that isn't
    // there.
    const ToolRun missing = runProgram(xattr, {"-p", "com.apple.quarantine", file});
    QCOMPARE(missing.status, 1);
    QCOMPARE(QString::fromUtf8(missing.err),
        QStringLiteral("xattr: %1: No such xattr: com.apple.quarantine\n").arg(file));
    // A missing file has a different message from a missing attribute.
    const ToolRun noFile = runProgram(xattr, {"-c", m_work->filePath(QStringLiteral("gone"))});
    QCOMPARE(noFile.status, 1);
    QCOMPARE(QString::fromUtf8(noFile.err),
        QStringLiteral("xattr: No such file: %1\n").arg(m_work->filePath(QStringLiteral("gone"))));
}

void TestSimPackaging::xcrunRunsDeveloperTools()
{
    QVERIFY(m_root->addTool(QStringLiteral("/Applications/Xcode.app/Contents/Developer/usr/bin/altool"),
        "printf '%s|' \"$@\"; echo err >&2; exit 7\n"));
    const ToolRun run = runProgram(simulatorProgram(QStringLiteral("xcrun")),
        {"altool", "--notarization-info", "a b", "-u", "jane@example.com"});
    QCOMPARE(run.status, 7);
    QCOMPARE(run.out, QByteArray("--notarization-info|a b|-u|jane@example.com|"));
    QCOMPARE(run.err, QByteArray("err\n"));
}

void TestSimPackaging::xcrunErrors()
{
    const QString xcrun = simulatorProgram(QStringLiteral("xcrun"));
    // The root has no Xcode folder yet, so this has to run before the mkpath below.
    const ToolRun noXcode = runProgram(xcrun, {"stapler", "staple", "-v", m_bundle});
    QCOMPARE(noXcode.status, 1);
    QVERIFY(noXcode.err.startsWith("xcrun: error: invalid active developer path "
                                   "(/Applications/Xcode.app/Contents/Developer)"));

    QVERIFY(
        QDir().mkpath(m_root->pathOf(QStringLiteral("/Applications/Xcode.app/Contents/Developer/usr/bin"))));
    // The developer folder now exists but is empty, which moves the failure from the folder to the
    // tool.
    const ToolRun unknown = runProgram(xcrun, {"notatool", "-h"});
    QCOMPARE(unknown.status, 72);
    QCOMPARE(unknown.err,
        QByteArray("xcrun: error: unable to find utility \"notatool\", not a developer tool or in PATH\n"));
}

void TestSimPackaging::filePassesThroughToTheSystemTool()
{
    const QString binary = m_work->filePath(QStringLiteral("thin"));
    // The header alone, without load commands, is enough for file to name the type.
    writeFile(binary, thinMachOHeader(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const ToolRun simulated = runProgram(simulatorProgram(QStringLiteral("file")), {"-b", binary});
    const ToolRun system = runProgram(QStringLiteral("/usr/bin/file"), {"-b", binary});
    QCOMPARE(simulated.status, 0);
    // Comparing with the installed tool keeps the test independent of how its version words the
    // description. Only the architecture is checked as fixed text.
    QCOMPARE(simulated.out, system.out);
    QVERIFY2(simulated.out.contains(" x86_64"), simulated.out.constData());

    // -E makes file treat a missing file as an error; without it the problem is printed as an
    // ordinary result.
    const ToolRun missing =
        runProgram(simulatorProgram(QStringLiteral("file")), {"-E", m_work->filePath("gone")});
    QCOMPARE(
        missing.status, runProgram(QStringLiteral("/usr/bin/file"), {"-E", m_work->filePath("gone")}).status);
    QVERIFY(missing.status != 0);
}

// BUNDLE and WORK in a row's arguments stand for the test's bundle and working folder.
QStringList TestSimPackaging::withPaths(QStringList arguments) const
{
    // "WORK/out.zip" becomes out.zip inside the work folder. The rows need such marks because init
    // makes a new folder for each row.
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("BUNDLE"), m_bundle).replace(QStringLiteral("WORK"), m_work->path());
    return arguments;
}

void TestSimPackaging::everyToolObeysTheScenario_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output"); // made by the tool when it does its work
    // The tool's name is also the row's tag. An empty output means that there is no file to look
    // for after a run.
    const auto row = [](const char *tool, const QStringList &arguments, const QString &output = {}) {
        QTest::newRow(tool) << QString::fromLatin1(tool) << arguments << output;
    };
    row("xattr", {"-w", "com.example.mark", "1", "BUNDLE"});
    row("ditto", {"-c", "-k", "--keepParent", "BUNDLE", "WORK/out.zip"}, "WORK/out.zip");
    row("hdiutil", {"create", "-srcfolder", "BUNDLE", "-format", "UDZO", "WORK/out.dmg"}, "WORK/out.dmg");
    row("file", {"-b", "BUNDLE"});
    row("xcrun", {"--find", "stapler"});
    row("security", {"find-identity", "-v"});
    row("codesign", {"-s", "Developer ID Application", "BUNDLE"});
    row("spctl", {"--assess", "--type", "exec", "-vv", "BUNDLE"});
    // No test creates WORK/in.pkg. The scenario must take effect before a tool looks at its
    // inputs, so the missing package does not matter.
    row("productsign", {"--sign", "Developer ID Installer", "WORK/in.pkg", "WORK/out.pkg"});
    row("stapler", {"validate", "BUNDLE"});
    row("pkgutil", {"--expand-full", "WORK/in.pkg", "WORK/expanded"}, "WORK/expanded");
    row("altool", {"-h"});
}

// A failure rule, a malformed scenario and a delay ended by SIGTERM, for each of the tools.
void TestSimPackaging::everyToolObeysTheScenario()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    arguments = withPaths(arguments);
    // An empty output stays empty, which the checks below read as nothing to look for.
    output = withPaths({output}).first();
    // Without this folder xcrun has an error of its own, as xcrunErrors shows.
    QVERIFY(
        QDir().mkpath(m_root->pathOf(QStringLiteral("/Applications/Xcode.app/Contents/Developer/usr/bin"))));
    const QString scenario = SimEnvironment::scenarioPath();
    const QString program = simulatorProgram(tool);

    // arg fills both marks, so for ditto the rule names the tool ditto and its message is "ditto
    // failed".
    writeFile(scenario,
        QStringLiteral(R"({"toolFailures": [{"tool": "%1", "status": 42, "stderr": "%1 failed"}]})")
            .arg(tool)
            .toUtf8(),
        QFile::ReadOwner | QFile::WriteOwner);
    const ToolRun failed = runProgram(program, arguments);
    QCOMPARE(failed.status, 42);
    // The tool adds the newline to the scenario's text.
    QCOMPARE(failed.err, (tool + QStringLiteral(" failed\n")).toUtf8());
    // A failure rule must stop the tool before it does its work, not after.
    QVERIFY(output.isEmpty() || !QFileInfo::exists(output));

    // Killed by a signal after its text, or ending well with garbage and doing nothing.
    QFile::remove(scenario);
    writeFile(scenario,
        QStringLiteral(
            R"({"toolFailures": [{"tool": "%1", "signal": 11, "stdout": "half", "stderr": "Segmentation fault"}]})")
            .arg(tool)
            .toUtf8(),
        QFile::ReadOwner | QFile::WriteOwner);
    // QProcess is used directly because runProgram reports a crash only as status -1, which also
    // stands for a program that never started.
    QProcess crashed;
    crashed.start(program, arguments);
    QVERIFY(crashed.waitForFinished());
    QCOMPARE(crashed.exitStatus(), QProcess::CrashExit);
    // The text must be written out completely before the signal ends the process, or it would be
    // lost in a buffer.
    QCOMPARE(crashed.readAllStandardOutput(), QByteArray("half\n"));
    QCOMPARE(crashed.readAllStandardError(), QByteArray("Segmentation fault\n"));
    QVERIFY(output.isEmpty() || !QFileInfo::exists(output));

    // Held until its release file appears, announced by RELEASE.held.
    QFile::remove(scenario);
    // The tool's name keeps the release files of different tools apart.
    const QString release = QFileInfo(scenario).path() + QStringLiteral("/release-") + tool;
    writeFile(scenario,
        QStringLiteral(
            R"({"toolHolds": [{"tool": "%1", "releaseFile": "%2"}], "toolFailures": [{"tool": "%1", "status": 7}]})")
            .arg(tool, release)
            .toUtf8(),
        QFile::ReadOwner | QFile::WriteOwner);
    QProcess held;
    held.start(program, arguments);
    // Waiting for this file first shows that the tool has reached the hold, so the next check
    // can't pass merely because it was slow to start.
    QTRY_VERIFY(QFileInfo::exists(release + QStringLiteral(".held")));
    // Nothing has released the tool, so it must still be running after 200 ms.
    QVERIFY(!held.waitForFinished(200));
    writeFile(release, "", QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(held.waitForFinished());
    // Status 7 comes from the failure rule in the same scenario: the hold comes first, and the
    // rule applies once it is over.
    QCOMPARE(held.exitCode(), 7);
    QFile::remove(release);
    QFile::remove(release + QStringLiteral(".held"));

    QFile::remove(scenario);
    // The JSON breaks off after the colon, so it can't be parsed.
    writeFile(scenario, "{\"judgingDelaySeconds\": ", QFile::ReadOwner | QFile::WriteOwner);
    const ToolRun malformed = runProgram(program, arguments);
    // A tool must refuse to run with a scenario it can't read instead of going on as if there were
    // none.
    QCOMPARE(malformed.status, 78);
    QVERIFY2(malformed.err.contains("scenario cannot be used") && malformed.err.contains("scenario.json"),
        malformed.err.constData());

    QFile::remove(scenario);
    writeFile(scenario, QStringLiteral(R"({"toolDelays": {"%1": 600}})").arg(tool).toUtf8(),
        QFile::ReadOwner | QFile::WriteOwner);
    QProcess slow;
    slow.start(program, arguments);
    // terminate needs a running process to signal.
    QVERIFY(slow.waitForStarted());
    slow.terminate();
    // By default this gives up after 30 seconds, so the tool has to end on the signal and can't
    // just sleep through its delay.
    QVERIFY(slow.waitForFinished());
    QCOMPARE(slow.exitStatus(), QProcess::CrashExit); // ended by the signal, as the real tool is
    // The delay comes before the work, so a tool ended during it has produced nothing.
    QVERIFY(output.isEmpty() || !QFileInfo::exists(output));
    QFile::remove(scenario);
}

QTEST_GUILESS_MAIN(TestSimPackaging)
#include "tst_sim_packaging.moc"
