// The real dialogs behind Panels: which button was chosen, and how texts are shown.
#include "gui/Panels.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

class tst_panels : public QObject {
    Q_OBJECT

private slots:
    void chosenButtonByPosition_data();
    void chosenButtonByPosition();
    void informativeTextIsPlain();
};

namespace {
QAbstractButton *buttonTitled(QWidget *dialog, const QString &title)
{
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}
} // namespace

void tst_panels::chosenButtonByPosition_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QString>("shownAs"); // what a theme may make of the title
    QTest::addColumn<int>("expected");

    QTest::newRow("first") << "Set"
                           << "Set" << 0;
    QTest::newRow("second") << "Cancel"
                            << "Cancel" << 1;
    QTest::newRow("accelerator added by the theme") << "Set"
                                                    << "&Set" << 0;
}

void tst_panels::chosenButtonByPosition()
{
    QFETCH(QString, clicked);
    QFETCH(QString, shownAs);
    QFETCH(int, expected);

    QWidget window;
    window.show();
    int answer = -2;
    const QPointer<QWidget> sheet = Panels::showSheet(&window, "Set New Document Defaults", "Text",
        {"Set", "Cancel"}, [&answer](const PanelAnswer &chosen) { answer = chosen.button; });
    QVERIFY(sheet);
    QAbstractButton *button = buttonTitled(sheet, clicked);
    QVERIFY(button);
    button->setText(shownAs);
    button->click();
    QTRY_COMPARE(answer, expected);
}

void tst_panels::informativeTextIsPlain()
{
    QWidget window;
    window.show();
    const QString text = "<b>/Users/jane/My App.app</b>\n\nSecond paragraph";
    const QPointer<QWidget> sheet = Panels::showSheet(&window, "Title", text, {}, [](const PanelAnswer &) {});
    QVERIFY(sheet);
    const auto *informative = sheet->findChild<QLabel *>("qt_msgbox_informativelabel");
    QVERIFY(informative);
    QCOMPARE(informative->textFormat(), Qt::PlainText);
    QCOMPARE(informative->text(), text);
    sheet->close();
}

QTEST_MAIN(tst_panels)
#include "tst_panels.moc"
