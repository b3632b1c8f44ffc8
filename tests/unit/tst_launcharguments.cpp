// The kestrane command reads its arguments without Qt: the items it hands to a running Kestrane
// must be the very paths the application itself would have sent.
#include "app/SingleInstance.h"
#include "launcher/LaunchArguments.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs a test slot once for each row added by the slot of the same name ending in _data,
// so a further case is one more row there and needs no new code.
class tst_launcharguments : public QObject {
    Q_OBJECT

private slots:
    void absolutePathsAsTheApplication_data();
    void absolutePathsAsTheApplication();
    void onlyItemsAreHandedOver_data();
    void onlyItemsAreHandedOver();
    void utf8_data();
    void utf8();
};

void tst_launcharguments::absolutePathsAsTheApplication_data()
{
    // The rows hold inputs only. The expected path is worked out in the test by SingleInstance, so
    // the two implementations are held to each other and not to a list written here.
    QTest::addColumn<QString>("item");
    for (const char *item : {"Relative.app", "./Here.app", "sub/../Up.app", "../Parent.pkg", "a/./b//c.dmg",
             "Trailing.app/", "Trailing.app//", "/abs/Item.app", "//double//slashes.app", "/..", "/../x.app",
             "/a/b/../../..", "/a/../../b/..", "..", ".", "dir/..", "a/b/.", "/", "É lan.app", "x:y.app"})
        QTest::newRow(item) << QString::fromUtf8(item);
}

void tst_launcharguments::absolutePathsAsTheApplication()
{
    QFETCH(QString, item);
    QTemporaryDir work;
    // Two levels below the temporary directory, so that "../Parent.pkg" still names a place inside
    // it.
    const QString folder = work.filePath(QStringLiteral("one/two"));
    QVERIFY(QDir().mkpath(folder));
    // The current folder belongs to the whole process. Both SingleInstance and currentFolder() are
    // asked while it is the test folder, and it is put back before the checks on their results,
    // since a failing QVERIFY returns at once and would leave later rows in a deleted folder.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder));
    const QString expected = SingleInstance::absolutePaths({item}).value(0);
    const std::optional<std::string> current = LaunchArguments::currentFolder();
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(current);
    QCOMPARE(QString::fromStdString(LaunchArguments::absolutePath(item.toStdString(), *current)), expected);
}

void tst_launcharguments::onlyItemsAreHandedOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("handedOver");
    // An empty list passes, unlike the list holding one empty string in the last row, which does
    // not.
    QTest::newRow("none: a new window") << QStringList{} << true;
    QTest::newRow("items") << QStringList{"A.app", "/b/B.pkg"} << true;
    QTest::newRow("--headless") << QStringList{"--headless", "A.app"} << false;
    QTest::newRow("--screenshot") << QStringList{"--screenshot", "x.png"} << false;
    // One option refuses the whole list wherever it stands, even after a proper item.
    QTest::newRow("-platform after an item") << QStringList{"A.app", "-platform", "offscreen"} << false;
    QTest::newRow("--") << QStringList{"--", "-dash.app"} << false;
    QTest::newRow("--version") << QStringList{"--version"} << false;
    // The URL scheme is recognised in either case, so neither spelling may pass as a relative
    // path.
    QTest::newRow("file URL") << QStringList{"file:///tmp/A.app"} << false;
    QTest::newRow("FILE URL") << QStringList{"FILE:///tmp/A.app"} << false;
    QTest::newRow("empty argument") << QStringList{""} << false;
}

void tst_launcharguments::onlyItemsAreHandedOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, handedOver);
    std::vector<std::string> plain;
    for (const QString &argument : arguments)
        plain.push_back(argument.toStdString());
    QCOMPARE(LaunchArguments::onlyItems(plain), handedOver);
}

void tst_launcharguments::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ASCII") << QByteArray("Plain.app") << true;
    QTest::newRow("two bytes") << QByteArray("\xc3\x89.app") << true;
    QTest::newRow("three bytes") << QByteArray("\xe2\x82\xac") << true;
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << true;
    // In UTF-8, 0xE9 opens a sequence of three bytes, and the full stop after it is no
    // continuation byte.
    QTest::newRow("Latin-1") << QByteArray("\xe9.app") << false;
    QTest::newRow("cut short") << QByteArray("\xe2\x82") << false;
    // Decoded carelessly, C0 AF and the longer E0 80 AF below both give 0x2F, the slash, which has
    // to be written as one byte.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three") << QByteArray("\xe0\x80\xaf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
}

void tst_launcharguments::utf8()
{
    // No row is empty, starts with a dash or is a URL, so only the encoding can make onlyItems
    // refuse it.
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(LaunchArguments::isUtf8(bytes.toStdString()), valid);
    // Text the bus cannot carry is left to the application.
    QCOMPARE(LaunchArguments::onlyItems({bytes.toStdString()}), valid);
}

QTEST_GUILESS_MAIN(tst_launcharguments)
#include "tst_launcharguments.moc"
