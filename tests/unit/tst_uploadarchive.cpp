// The names of the files made for uploading, the default primary bundle identifier, and the
// application a disk image's identifier is read from; where a notary log's path lies inside an
// upload.
#include "job/UploadArchive.h"
#include "job/UploadedContents.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class tst_uploadarchive : public QObject {
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void defaultPrimaryBundleID_data();
    void defaultPrimaryBundleID();
    void firstApplication_data();
    void firstApplication();
    void entryBelow_data();
    void entryBelow();
};

// The zip keeps the bundle's name and swaps only the last extension, so "v1.2 Tool.plugin" becomes
// "v1.2 Tool.zip". The image has underscores for spaces in its file name, while the folder before
// it keeps its spaces. The volume name is the plain name without extension.
void tst_uploadarchive::names_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("zip");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("volume");

    QTest::newRow("spaces") << QStringLiteral("/w/My App - Working/My App.app")
                            << QStringLiteral("/w/My App - Working/My App.zip")
                            << QStringLiteral("/w/My App - Working/My_App.dmg") << QStringLiteral("My App");
    QTest::newRow("dots in the name")
        << QStringLiteral("/w/v1.2 Tool.plugin") << QStringLiteral("/w/v1.2 Tool.zip")
        << QStringLiteral("/w/v1.2_Tool.dmg") << QStringLiteral("v1.2 Tool");
    // Each space becomes an underscore of its own; a run of two is not drawn together.
    QTest::newRow("several spaces") << QStringLiteral("/w/a  b.fmplugin") << QStringLiteral("/w/a  b.zip")
                                    << QStringLiteral("/w/a__b.dmg") << QStringLiteral("a  b");
}

// The test creates none of these paths: the three names are worked out from the text of the
// bundle's path.
void tst_uploadarchive::names()
{
    QFETCH(QString, bundle);
    QFETCH(QString, zip);
    QFETCH(QString, image);
    QFETCH(QString, volume);
    QCOMPARE(UploadArchive::zipPathFor(bundle), zip);
    QCOMPARE(UploadArchive::diskImagePathFor(bundle), image);
    QCOMPARE(UploadArchive::volumeNameFor(bundle), volume);
}

// The suffix is the item's extension with its case kept and without a dot, or nothing when there
// is no extension.
void tst_uploadarchive::defaultPrimaryBundleID_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("package") << QStringLiteral("Installer.pkg") << QStringLiteral("pkg");
    QTest::newRow("extension as written") << QStringLiteral("Disk.DMG") << QStringLiteral("DMG");
    QTest::newRow("no extension") << QStringLiteral("Tool") << QString();
}

void tst_uploadarchive::defaultPrimaryBundleID()
{
    QFETCH(QString, item);
    QFETCH(QString, suffix);
    const QString identifier = UploadArchive::defaultPrimaryBundleID(item);
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    // A UUID written without braces has 32 hex digits and 4 dashes, so 36 characters. The
    // extension follows at once: for "Installer.pkg" the identifier is 39 characters long and ends
    // in "pkg".
    QVERIFY2(uuid.match(identifier.left(36)).hasMatch(), qPrintable(identifier));
    QCOMPARE(identifier.mid(36), suffix);
    // A second call for the same item must give another identifier, so a caller that needs it
    // twice has to keep the first.
    QVERIFY(identifier != UploadArchive::defaultPrimaryBundleID(item));
}

void tst_uploadarchive::firstApplication_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("first"); // empty: none

    QTest::newRow("upper-case extension only") << QStringList{QStringLiteral("Tool.APP")} << QString();
    // Created in the order Beta, Alpha, but Alpha is expected: the name decides, not the order of
    // creation.
    QTest::newRow("two applications") << QStringList{QStringLiteral("Beta.app"), QStringLiteral("Alpha.app")}
                                      << QStringLiteral("Alpha.app");
    QTest::newRow("hidden one left out") << QStringList{QStringLiteral(".Hidden.app"),
        QStringLiteral("Shown.app")} << QStringLiteral("Shown.app");
    QTest::newRow("none") << QStringList{QStringLiteral("Applications"), QStringLiteral("ReadMe.txt")}
                          << QString();
}

void tst_uploadarchive::firstApplication()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, first);
    QTemporaryDir volume;
    // Each entry is made as a folder with Contents inside, even "ReadMe.txt", so the rows differ
    // in their names alone.
    for (const QString &entry : entries)
        QVERIFY(QDir(volume.path()).mkpath(entry + QStringLiteral("/Contents")));
    const std::optional<QString> found = UploadArchive::firstApplicationIn(volume.path());
    QCOMPARE(found.has_value(), !first.isEmpty());
    // For the rows without an application the comparison above has already settled the matter, and
    // an empty optional must not be dereferenced.
    if (found)
        QCOMPARE(*found, volume.filePath(first));
}

void tst_uploadarchive::entryBelow_data()
{
    QTest::addColumn<QString>("inside");
    QTest::addColumn<bool>("found");

    QTest::newRow("code in the volume") << QStringLiteral("A.app/Contents/MacOS/A") << true;
    QTest::newRow("missing") << QStringLiteral("A.app/Contents/MacOS/B") << false;
    // This path and the next lead to a file that does exist beside the volume, so they are refused
    // for leaving it and not for being missing.
    QTest::newRow("up and out") << QStringLiteral("../outside/tool") << false;
    QTest::newRow("up in the middle") << QStringLiteral("A.app/../../outside/tool") << false;
    QTest::newRow("absolute") << QStringLiteral("/outside/tool") << false;
    // The file it names exists in the volume; the path is refused for its spelling.
    QTest::newRow("a dot") << QStringLiteral("./A.app/Contents/MacOS/A") << false;
    QTest::newRow("a link leading out") << QStringLiteral("Out/tool") << false;
    // A link is accepted as long as its target stays inside the volume.
    QTest::newRow("a link inside") << QStringLiteral("Same/Contents/MacOS/A") << true;
    QTest::newRow("empty") << QString() << false;
}

// A path of the notary log is outside input: it may name only what the upload itself holds.
void tst_uploadarchive::entryBelow()
{
    QFETCH(QString, inside);
    QFETCH(bool, found);

    // The layout has a folder "volume" as the upload and a folder "outside" next to it, both
    // holding a real file. Without the one outside, the rows that lead out would fail for want of
    // a file and prove nothing.
    QTemporaryDir dir;
    const QString top = dir.filePath(QStringLiteral("volume"));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/A.app/Contents/MacOS")));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("outside"))));
    for (const QString &file :
        {top + QStringLiteral("/A.app/Contents/MacOS/A"), dir.filePath(QStringLiteral("outside/tool"))}) {
        // Opening for writing creates the empty file, and the destructor closes it at the end of
        // each round.
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), top + QStringLiteral("/Out")));
    // A relative target is resolved from the folder that holds the link, so this one leads to
    // A.app in the volume.
    QVERIFY(QFile::link(QStringLiteral("A.app"), top + QStringLiteral("/Same")));

    const QString path = UploadedContents::entryBelow(top, inside);
    // An accepted path comes back as it was written, with links left unresolved:
    // "Same/Contents/MacOS/A" stays below "Same". A refused one gives an empty string.
    QCOMPARE(path, found ? top + QLatin1Char('/') + inside : QString());
}

QTEST_GUILESS_MAIN(tst_uploadarchive)
#include "tst_uploadarchive.moc"
