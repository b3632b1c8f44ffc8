/*
 * Exercises Bundle::open on small bundles built on disk, from the folder layout and list format to
 * the values it hands back and the errors it gives. Each test writes a property list under a fresh
 * temporary folder, opens the bundle by path and compares the answers, so tests share no state. Qt
 * Test runs a function ending in _data first, then the test of the same name once per row. The
 * Result must be checked with ok() before it is dereferenced.
 */
#include "platform/Bundle.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Qt's meta-type system carries row data from addColumn to QTEST, so the enum has to be known to
// it.
Q_DECLARE_METATYPE(Bundle::Layout)

namespace {

// The executable name goes in unchanged, so a test can pass one with slashes or dots. The caller
// picks toXml or toBinary, which lets the same values cover both formats.
PropertyList info(const QString &executable, const QString &identifier)
{
    PropertyList dictionary = PropertyList::dictionary();
    dictionary.insert(QStringLiteral("CFBundleExecutable"), PropertyList(executable));
    dictionary.insert(QStringLiteral("CFBundleIdentifier"), PropertyList(identifier));
    dictionary.insert(QStringLiteral("CFBundleVersion"), PropertyList(QStringLiteral("1.2")));
    return dictionary;
}

// Parent folders come first because QFile does not create them. A short write counts as failure,
// and the file is closed on return, before a test opens the bundle.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestBundle : public QObject {
    Q_OBJECT

private slots:
    void readsTheInformationList_data();
    void readsTheInformationList();
    void missingValues();
    void executableNameCannotLeaveTheBundle_data();
    void executableNameCannotLeaveTheBundle();
    void unreadableBundles_data();
    void unreadableBundles();
};

// bundle and executablePath are relative to the temporary folder, infoPath to the bundle.
void TestBundle::readsTheInformationList_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("infoPath");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<Bundle::Layout>("layout");
    QTest::addColumn<QString>("executablePath");

    const PropertyList tool = info(QStringLiteral("Tool"), QStringLiteral("org.example.Tool"));
    QTest::newRow("application, XML")
        << QStringLiteral("Tool.app") << QStringLiteral("Contents/Info.plist") << tool.toXml()
        << Bundle::Layout::Application << QStringLiteral("Tool.app/Contents/MacOS/Tool");
    // The file is named Info.plist in binary form too, so the format has to be told from the
    // bytes. A plug-in shares the Application layout.
    QTest::newRow("plug-in, binary") << QStringLiteral("Tool.plugin") << QStringLiteral("Contents/Info.plist")
                                     << tool.toBinary() << Bundle::Layout::Application
                                     << QStringLiteral("Tool.plugin/Contents/MacOS/Tool");
    // This list has no CFBundleVersion, so opening must work without one.
    QTest::newRow("application, old-style text")
        << QStringLiteral("Old.app") << QStringLiteral("Contents/Info.plist")
        << QByteArray("{ CFBundleExecutable = Tool; CFBundleIdentifier = \"org.example.Tool\"; }")
        << Bundle::Layout::Application << QStringLiteral("Old.app/Contents/MacOS/Tool");
    // A framework version has no Contents folder: the list sits in Resources and the executable
    // directly in the version folder.
    QTest::newRow("framework version")
        << QStringLiteral("Kit.framework/Versions/A") << QStringLiteral("Resources/Info.plist")
        << info(QStringLiteral("Tool"), QStringLiteral("org.example.Tool")).toBinary()
        << Bundle::Layout::FrameworkVersion << QStringLiteral("Kit.framework/Versions/A/Tool");
}

// The executable itself is not created, so executablePath must follow from the layout and the
// name, without asking whether the file exists.
void TestBundle::readsTheInformationList()
{
    QFETCH(QString, bundle);
    QFETCH(QString, infoPath);
    QFETCH(QByteArray, contents);
    QFETCH(QString, executablePath);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(bundle);
    QVERIFY(writeBytes(bundlePath + u'/' + infoPath, contents));

    const Result<Bundle> opened = Bundle::open(bundlePath);
    QVERIFY2(opened.ok(), qPrintable(opened.error()));
    QTEST(opened->layout(), "layout");
    QCOMPARE(opened->infoPlistPath(), bundlePath + u'/' + infoPath);
    QCOMPARE(opened->executableName(), std::optional(QStringLiteral("Tool")));
    QCOMPARE(opened->identifier(), std::optional(QStringLiteral("org.example.Tool")));
    QCOMPARE(opened->executablePath(), std::optional(dir.filePath(executablePath)));
}

// An empty executable name counts as absent, and with no name there is no path. An identifier of
// the wrong type is absent from the typed getter, while value() still returns the raw integer 7.
void TestBundle::missingValues()
{
    QTemporaryDir dir;
    PropertyList list = PropertyList::dictionary();
    list.insert(QStringLiteral("CFBundleExecutable"), PropertyList(QString()));
    list.insert(QStringLiteral("CFBundleIdentifier"), PropertyList(qint64(7))); // not a string
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("Odd.app/Contents/Info.plist")), list.toXml()));
    const Result<Bundle> opened = Bundle::open(dir.filePath(QStringLiteral("Odd.app")));
    QVERIFY(opened.ok());
    QVERIFY(!opened->executableName());
    QVERIFY(!opened->executablePath());
    QVERIFY(!opened->identifier());
    QCOMPARE(opened->value(QStringLiteral("CFBundleIdentifier")).toInteger(), 7);
    QVERIFY(opened->value(QStringLiteral("CFBundleName")).isNone());
}

void TestBundle::executableNameCannotLeaveTheBundle_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folder") << QStringLiteral("..");
    // Counted from Evil.app/Contents/MacOS, three steps up end in the folder that holds Evil.app,
    // so the path would become bin/sh beside the bundle.
    QTest::newRow("climbing path") << QStringLiteral("../../../bin/sh");
    QTest::newRow("absolute path") << QStringLiteral("/bin/sh");
}

void TestBundle::executableNameCannotLeaveTheBundle()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("Evil.app/Contents/Info.plist")),
        info(name, QStringLiteral("org.example.Evil")).toXml()));
    const Result<Bundle> opened = Bundle::open(dir.filePath(QStringLiteral("Evil.app")));
    // A bad name does not make the bundle unreadable. Only executablePath gives no answer, so code
    // that needs a file location must use it and not join executableName to a folder.
    QVERIFY(opened.ok());
    QCOMPARE(opened->executableName(), std::optional(name)); // the value as written
    QVERIFY(!opened->executablePath());
}

void TestBundle::unreadableBundles_data()
{
    // An empty infoPath means that no list is written. The error column holds a fragment, so the
    // rest of the message may vary.
    QTest::addColumn<QString>("infoPath");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("error");
    QTest::newRow("no information list")
        << QString() << QByteArray() << QStringLiteral("has no information list");
    // The list is valid here; only its place, outside Contents, makes it count as missing.
    QTest::newRow("list at the top") << QStringLiteral("Info.plist")
                                     << info(QStringLiteral("T"), QStringLiteral("t")).toXml()
                                     << QStringLiteral("has no information list");
    QTest::newRow("damaged list") << QStringLiteral("Contents/Info.plist")
                                  << QByteArray("<?xml version=\"1.0\"?><plist><dict>")
                                  << QStringLiteral("cannot be read");
    // This one parses, so the error must come from the check of the root type, not from the
    // parser.
    QTest::newRow("list of another type")
        << QStringLiteral("Contents/Info.plist") << PropertyList::array().toXml()
        << QStringLiteral("does not hold a dictionary");
}

void TestBundle::unreadableBundles()
{
    QFETCH(QString, infoPath);
    QFETCH(QByteArray, contents);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("Broken.app"));
    // The folder exists in every row, so a failure concerns the list and not a missing bundle.
    QVERIFY(QDir().mkpath(bundlePath));
    if (!infoPath.isEmpty())
        QVERIFY(writeBytes(bundlePath + u'/' + infoPath, contents));
    const Result<Bundle> opened = Bundle::open(bundlePath);
    QVERIFY(!opened.ok());
    QVERIFY2(opened.error().contains(error), qPrintable(opened.error()));
}

QTEST_GUILESS_MAIN(TestBundle)
#include "tst_bundle.moc"
