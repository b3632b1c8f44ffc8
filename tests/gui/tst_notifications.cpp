// The application's one notice goes to the desktop's notification service; while Kestrane is in
// front it is shown only when the setting asks for it.
#include "FakeNotifications.h"
#include "job/UserNotifications.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

class TestNotifications : public QObject {
    Q_OBJECT

private slots:
    void shownWhileInFrontOnlyWhenAsked_data();
    void shownWhileInFrontOnlyWhenAsked();
};

void TestNotifications::shownWhileInFrontOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("inFront");
    QTest::addColumn<bool>("showWhenActive");
    QTest::addColumn<bool>("shown");
    // Behind first: offscreen, the application stays active once a window has been.
    QTest::newRow("behind, not asked") << false << false << true;
    QTest::newRow("in front, asked") << true << true << true;
    QTest::newRow("in front, not asked") << true << false << false;
}

void TestNotifications::shownWhileInFrontOnlyWhenAsked()
{
    QFETCH(bool, inFront);
    QFETCH(bool, showWhenActive);
    QFETCH(bool, shown);
    FakeNotifications service;
    QVERIFY(service.serve());
    QWidget window;
    if (inFront) {
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    QTRY_COMPARE(QGuiApplication::applicationState() == Qt::ApplicationActive, inFront);

    UserNotifications::post(QStringLiteral("Notarization Successful"),
        QStringLiteral("Now stapling the submission"), showWhenActive);

    if (!shown) {
        QTest::qWait(200); // a notice sent by mistake arrives in this time
        QVERIFY(service.notices.isEmpty());
        return;
    }
    QTRY_COMPARE(service.notices.size(), 1);
    QCOMPARE(service.notices.first().title, QStringLiteral("Notarization Successful"));
    QCOMPARE(service.notices.first().text, QStringLiteral("Now stapling the submission"));
}

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
