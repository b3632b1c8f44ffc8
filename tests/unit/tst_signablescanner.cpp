/*
 * Builds small app bundles in a temporary folder and checks which paths SignableScanner lists for
 * signing, in which order, and which links it reports as leading outside. The scanner takes a
 * callback that decides whether a file is signable code; here it compares file contents with a
 * marker, so no external tool runs. The scan helper records the callback's paths and shortens the
 * results to paths relative to the item. The tests then compare both the list and the recorded
 * calls, since a file that is skipped early should not reach the callback.
 */
#include "job/SignableScanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file counts as signable code here only when its whole content equals this marker.
const QByteArray machO = "MACHO";

// Creates the parent folders first, so callers can name deep paths directly. A failed open or a
// short write returns false. The execute bit is added for the owner only, on top of the
// permissions the new file already has.
bool writeFile(const QString &path, const QByteArray &contents, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// Holds just the key that names the bundle's main executable, which lets a test point a bundle at
// a file that exists or at one that does not.
QByteArray infoPlist(const QString &executable)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist "
           "version=\"1.0\"><dict><key>CFBundleExecutable</key>"
           "<string>"
        + executable.toUtf8() + "</string></dict></plist>";
}

} // namespace

class TestSignableScanner : public QObject {
    Q_OBJECT

private slots:
    void workedExample();
    void rulesAndSkips();
    void linksAreNeverMembers();
    void aFailedFileRunEndsTheScan();

private:
    QStringList scan(const QString &item, const QStringList &skip = {});
    QString makeTool(const QString &root);
    // Shared by the tests of this class, so each builds its app under a subfolder of its own, such
    // as "worked" or "rules", and the trees do not mix.
    QTemporaryDir m_dir;
    // Full paths handed to the callback during the latest scan, in call order. Unlike the returned
    // list, they keep the item's prefix.
    QStringList m_fileRuns;
    // Replaced only when a scan succeeds; a failed one returns before reaching it.
    QStringList m_outsideLinks;
};

// Returns the signing list relative to the item. A failure comes back as a list holding just the
// error text, so a comparison in the calling test fails with the message in view.
QStringList TestSignableScanner::scan(const QString &item, const QStringList &skip)
{
    m_fileRuns.clear();
    SignableScanner scanner([this](const QString &path) {
        m_fileRuns.append(path);
        QFile file(path);
        return Result<bool>(file.open(QIODevice::ReadOnly) && file.readAll() == machO);
    });
    const Result<QStringList> found = scanner.signingList(item, skip);
    if (!found)
        return {found.error()};
    QStringList list = *found;
    // Cutting the item's length leaves the leading slash, so "<item>/Contents/MacOS/worker"
    // becomes "/Contents/MacOS/worker". The item itself becomes an empty string, which is how the
    // tests recognise it.
    for (QString &entry : list)
        entry = entry.mid(item.size());
    m_outsideLinks = scanner.outsideLinks();
    for (QString &link : m_outsideLinks)
        link = link.mid(item.size());
    return list;
}

// Builds an app with a main executable, a second executable, a framework in two versions and a
// nested login item app. Returns the path of the app.
QString TestSignableScanner::makeTool(const QString &root)
{
    const QString app = root + QStringLiteral("/Tool.app");
    writeFile(app + QStringLiteral("/Contents/Info.plist"), infoPlist(QStringLiteral("Tool")));
    writeFile(app + QStringLiteral("/Contents/MacOS/Tool"), machO, true);
    writeFile(app + QStringLiteral("/Contents/MacOS/worker"), machO, true);
    const QString kit = app + QStringLiteral("/Contents/Frameworks/Kit.framework");
    for (const QString &version : {QStringLiteral("A"), QStringLiteral("B")}) {
        writeFile(kit + QStringLiteral("/Versions/%1/Resources/Info.plist").arg(version),
            infoPlist(QStringLiteral("Kit")));
        writeFile(kit + QStringLiteral("/Versions/%1/Kit").arg(version), machO, true);
    }
    // Both link targets are relative and resolve from the folder that holds the link. Kit
    // therefore leads through Versions/Current to Versions/A/Kit, all inside the framework.
    QFile::link(QStringLiteral("A"), kit + QStringLiteral("/Versions/Current"));
    QFile::link(QStringLiteral("Versions/Current/Kit"), kit + QStringLiteral("/Kit"));
    const QString agent = app + QStringLiteral("/Contents/Library/LoginItems/Agent.app");
    writeFile(agent + QStringLiteral("/Contents/Info.plist"), infoPlist(QStringLiteral("Agent")));
    writeFile(agent + QStringLiteral("/Contents/MacOS/Agent"), machO, true);
    return app;
}

// Entries are visited by name, so the list is the reverse of Frameworks, Library, MacOS.
// Entries are visited by name: the list is the reverse of Frameworks, Library, MacOS.
void TestSignableScanner::workedExample()
{
    const QString app = makeTool(m_dir.filePath(QStringLiteral("worked")));
    // The main executables Tool, Agent and Kit have no entries, because their bundles stand for
    // them; worker is not named in a property list and gets its own. Nested code comes before the
    // app, which is last, since signing the outer bundle seals what is inside it.
    QCOMPARE(scan(app),
        (QStringList{QStringLiteral("/Contents/MacOS/worker"),
            QStringLiteral("/Contents/Library/LoginItems/Agent.app"),
            QStringLiteral("/Contents/Frameworks/Kit.framework/Versions/B"),
            QStringLiteral("/Contents/Frameworks/Kit.framework/Versions/A"), QString()}));
}

void TestSignableScanner::rulesAndSkips()
{
    const QString app = makeTool(m_dir.filePath(QStringLiteral("rules")));
    const QString contents = app + QStringLiteral("/Contents");
    QVERIFY(writeFile(contents + QStringLiteral("/Tracewell.plist"), "x"));
    QVERIFY(writeFile(contents + QStringLiteral("/Resources/Tracewell.plist"), "x"));
    QVERIFY(writeFile(contents + QStringLiteral("/Resources/run.sh"), "#!/bin/sh", true));
    // This file and the next two hold the marker, so content alone would let them through. What
    // rules them out is the extension, compared without regard to case, the leading dot, and the
    // absent execute bit.
    QVERIFY(writeFile(contents + QStringLiteral("/Resources/notes.TXT"), machO, true));
    QVERIFY(writeFile(contents + QStringLiteral("/Resources/.hidden"), machO, true));
    QVERIFY(writeFile(contents + QStringLiteral("/Resources/plain"), machO));
    QVERIFY(writeFile(contents + QStringLiteral("/Resources/en.lproj/x.strings"), "x"));
    QVERIFY(QFile::link(QStringLiteral("/nowhere"), contents + QStringLiteral("/Resources/link.dylib")));
    QVERIFY(QFile::link(
        contents + QStringLiteral("/MacOS/worker"), contents + QStringLiteral("/Resources/worker-link")));
    // The property list names an executable "Gone" that is not created. The bundle is then left
    // out, while the library inside it is still listed. That library holds only "x", so its
    // extension and not its content makes it a member.
    QVERIFY(writeFile(
        contents + QStringLiteral("/Missing.bundle/Contents/Info.plist"), infoPlist(QStringLiteral("Gone"))));
    QVERIFY(writeFile(contents + QStringLiteral("/Missing.bundle/Contents/lib.dylib"), "x"));

    // The skip entry is relative to the item, without a leading slash and with a trailing one, yet
    // it must match the path listed as "/Contents/Library/LoginItems/Agent.app".
    const QStringList list = scan(app, {QStringLiteral("Contents/Library/LoginItems/Agent.app/")});
    QVERIFY(!list.contains(QStringLiteral("/Contents/Library/LoginItems/Agent.app")));
    QVERIFY(list.contains(QStringLiteral("/Contents/Missing.bundle/Contents/lib.dylib")));
    QVERIFY(!list.contains(QStringLiteral("/Contents/Missing.bundle")));
    QVERIFY(!list.contains(QStringLiteral("/Contents/Resources/run.sh")));
    QVERIFY(!list.contains(QStringLiteral("/Contents/Resources/worker-link")));
    QVERIFY(!list.contains(QStringLiteral("/Contents/Resources/link.dylib")));
    // The scan changes the item: it removes this file when it lies directly in Contents, but keeps
    // the one of the same name in Resources.
    QVERIFY(!QFile::exists(contents + QStringLiteral("/Tracewell.plist")));
    QVERIFY(QFile::exists(contents + QStringLiteral("/Resources/Tracewell.plist")));
    // Extensions, hidden entries, plain files and links never cost a `file` run.
    for (const QString &run : std::as_const(m_fileRuns)) {
        QVERIFY2(!run.contains(QStringLiteral("notes")) && !run.contains(QStringLiteral(".hidden"))
                && !run.endsWith(QStringLiteral("plain")) && !run.contains(QStringLiteral("-link")),
            qPrintable(run));
    }
    QCOMPARE(list.last(), QString());

    // A folder without an extension is never in its own list.
    const QString tools = m_dir.filePath(QStringLiteral("Tools"));
    QVERIFY(writeFile(tools + QStringLiteral("/tool"), machO, true));
    QCOMPARE(scan(tools), QStringList{QStringLiteral("/tool")});
}

// Signing a link's path signs its target: a link is never a member, wherever it leads. Its
// target is a member on its own when it lies inside the item; a link leading out is named.
void TestSignableScanner::linksAreNeverMembers()
{
    // Lies beside the app's folder and not in it, so the links made below to this file or its
    // folder lead out of the item.
    const QString outside = m_dir.filePath(QStringLiteral("elsewhere/libother.dylib"));
    QVERIFY(writeFile(outside, machO, true));
    const QString app = makeTool(m_dir.filePath(QStringLiteral("links")));
    const QString frameworks = app + QStringLiteral("/Contents/Frameworks");
    QVERIFY(writeFile(frameworks + QStringLiteral("/libreal.dylib"), machO, true));
    QVERIFY(QFile::link(QStringLiteral("libreal.dylib"), frameworks + QStringLiteral("/librelative.dylib")));
    QVERIFY(QFile::link(outside, frameworks + QStringLiteral("/libaway.dylib")));
    // Four steps up from Frameworks pass Contents, Tool.app and links and end at the temporary
    // folder, so the relative target reaches the same outside library.
    QVERIFY(QFile::link(
        QStringLiteral("../../../../elsewhere/libother.dylib"), frameworks + QStringLiteral("/libup.dylib")));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("elsewhere")), frameworks + QStringLiteral("/Away")));
    QVERIFY(QFile::link(QStringLiteral("/nowhere/lib.wflow"), frameworks + QStringLiteral("/gone.wflow")));

    const QStringList list = scan(app);
    // The relative link points at this library too, and must not add it a second time.
    QCOMPARE(list.count(QStringLiteral("/Contents/Frameworks/libreal.dylib")), 1);
    for (const QString &link : {QStringLiteral("librelative.dylib"), QStringLiteral("libaway.dylib"),
             QStringLiteral("libup.dylib"), QStringLiteral("gone.wflow")})
        QVERIFY2(!list.contains(QStringLiteral("/Contents/Frameworks/") + link), qPrintable(link));
    // The scan must not follow the Away link into its folder, nor pass on the target of a link to
    // the library.
    QVERIFY(!m_fileRuns.contains(outside));
    // In the order met; Versions/Current and the framework's top-level link stay inside.
    QCOMPARE(m_outsideLinks,
        (QStringList{QStringLiteral("/Contents/Frameworks/Away"),
            QStringLiteral("/Contents/Frameworks/gone.wflow"),
            QStringLiteral("/Contents/Frameworks/libaway.dylib"),
            QStringLiteral("/Contents/Frameworks/libup.dylib")}));
}

// Makes the callback fail on its first call. The scan must stop there and hand the callback's
// error back, not skip the file and return a shorter list that would leave code unsigned.
void TestSignableScanner::aFailedFileRunEndsTheScan()
{
    const QString app = makeTool(m_dir.filePath(QStringLiteral("failing")));
    int runs = 0;
    SignableScanner scanner([&runs](const QString &path) {
        ++runs;
        return Result<bool>::failure(QStringLiteral("Error 2 in file for '%1'.").arg(path));
    });
    const Result<QStringList> found = scanner.signingList(app, {});
    QVERIFY(!found);
    // Only the start of the message is compared, so the test does not depend on which file of the
    // app is checked first.
    QVERIFY2(
        found.error().startsWith(QStringLiteral("Error 2 in file for '") + app), qPrintable(found.error()));
    QCOMPARE(runs, 1);
}

QTEST_GUILESS_MAIN(TestSignableScanner)
#include "tst_signablescanner.moc"
