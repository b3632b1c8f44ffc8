// Items of a command line as paths: the application's own reading and the kestrane command's,
// which hands items to a running application, must give the same path for the same item.

#include "launcher/LaunchArguments.h"
#include "platform/CommandLinePath.h"

#include <QTest>

class TestCommandLinePath : public QObject {
    Q_OBJECT

private slots:
    void sameAbsolutePathBothWays_data();
    void sameAbsolutePathBothWays();
};

void TestCommandLinePath::sameAbsolutePathBothWays_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("expected");
    QTest::newRow("relative") << QStringLiteral("/home/jane") << QStringLiteral("Builds/My App.app/")
                              << QStringLiteral("/home/jane/Builds/My App.app");
    QTest::newRow("dots and doubled slashes")
        << QStringLiteral("/home/jane/./work") << QStringLiteral("../../tmp//My App.dmg")
        << QStringLiteral("/home/tmp/My App.dmg");
    QTest::newRow("absolute") << QStringLiteral("/home/jane") << QStringLiteral("/Volumes/Disk/Installer.pkg")
                              << QStringLiteral("/Volumes/Disk/Installer.pkg");
    QTest::newRow("above the root") << QStringLiteral("/") << QStringLiteral("../../x")
                                    << QStringLiteral("/../../x");
    QTest::newRow("non-ASCII") << QStringLiteral("/home/jöns") << QStringLiteral("Über.app")
                               << QStringLiteral("/home/jöns/Über.app");
    // QDir took a leading ':' for one of Qt's resources: the application opened ":./n." where the
    // kestrane command handed "/:./n." to a running one.
    QTest::newRow("leading colon") << QStringLiteral("/") << QStringLiteral(":./n.")
                                   << QStringLiteral("/:./n.");
    QTest::newRow("leading colon, relative") << QStringLiteral("/home/jane") << QStringLiteral(":notes.app")
                                             << QStringLiteral("/home/jane/:notes.app");
}

void TestCommandLinePath::sameAbsolutePathBothWays()
{
    QFETCH(QString, folder);
    QFETCH(QString, item);
    QFETCH(QString, expected);
    QCOMPARE(CommandLinePath::absolute(item, folder), expected);
    QCOMPARE(QString::fromStdString(LaunchArguments::absolutePath(item.toStdString(), folder.toStdString())),
        expected);
}

QTEST_GUILESS_MAIN(TestCommandLinePath)
#include "tst_commandlinepath.moc"
