// The real dialogs behind Panels: which button was chosen, and how texts are shown.
#include "gui/FilteredFileDialog.h"
#include "gui/Panels.h"

#include <QAbstractButton>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Opens the dialogs directly, without a recorder in between, and acts on their widgets. The
// widgets are found by the object names "panelTitle", "panelText" and "panelButton" with a
// position, so those names are part of what is tested.
class tst_panels : public QObject {
    Q_OBJECT

private slots:
    void chosenButtonByPosition_data();
    void chosenButtonByPosition();
    void informativeTextIsPlain();
    void firstButtonIsTheDefault_data();
    void firstButtonIsTheDefault();
    void sizedFromItsText_data();
    void sizedFromItsText();
    void iconByKind_data();
    void iconByKind();
    void openPanelTakesBundlesAsFiles_data();
    void openPanelTakesBundlesAsFiles();
    void doubleClickOnABundleChoosesIt();
};

namespace {
// A folder holding an application bundle, a plain folder and a file.
struct ItemsFolder {
    ItemsFolder()
    {
        QDir root(dir.path());
        // mkpath creates the folders in between as well, so Some.app gets the inner layout of a
        // bundle and not just its extension.
        root.mkpath(QStringLiteral("Some.app/Contents/MacOS"));
        root.mkpath(QStringLiteral("Plain"));
        QFile note(root.filePath(QStringLiteral("note.txt")));
        // Opening for writing is enough to create the empty file.
        note.open(QIODevice::WriteOnly);
    }
    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
    // Removes the folder with its contents when the struct goes out of scope, so it must outlive
    // the dialog's use of the paths.
    QTemporaryDir dir;
};

QAbstractButton *buttonTitled(QWidget *dialog, const QString &title)
{
    // Compares the whole text, so "&Set" is not found under "Set". The caller must check for null.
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
    // The answer must follow the button's position, not its text: with "&Set" on the button a
    // lookup by title would fail, yet 0 is expected.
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
    // No row expects -2, so the comparison can succeed only after the callback has run.
    int answer = -2;
    // The pointer turns null by itself when the sheet is deleted, so a sheet that closes early
    // cannot leave it dangling.
    const QPointer<QWidget> sheet = Panels::showSheet(&window, "Set New Document Defaults", "Text",
        {"Set", "Cancel"}, [&answer](const PanelAnswer &chosen) { answer = chosen.button; });
    QVERIFY(sheet);
    // Looked up under its original title; the text is changed afterwards, just before the click.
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
    // Paths and messages may contain characters that look like markup. They must appear as typed,
    // so the tags have to survive in the label.
    const QString text = "<b>/Users/jane/My App.app</b>\n\nSecond paragraph";
    const QPointer<QWidget> sheet = Panels::showSheet(&window, "Title", text, {}, [](const PanelAnswer &) {});
    QVERIFY(sheet);
    const auto *informative = sheet->findChild<QLabel *>("panelText");
    QVERIFY(informative);
    QCOMPARE(informative->textFormat(), Qt::PlainText);
    QCOMPARE(informative->text(), text);
    sheet->close();
}

void tst_panels::firstButtonIsTheDefault_data()
{
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("onReturn");
    QTest::addColumn<int>("onEscape");
    // Return answers with position 0, Escape with the position of "Cancel". Here both are 0, with
    // {"Set", "Cancel"} they are 0 and 1, and a single button takes both keys.
    QTest::newRow("cancel first") << QStringList{"Cancel", "Close"} << 0 << 0;
    QTest::newRow("cancel last") << QStringList{"Set", "Cancel"} << 0 << 1;
    QTest::newRow("one button") << QStringList{"OK"} << 0 << 0;
}

void tst_panels::firstButtonIsTheDefault()
{
    QFETCH(QStringList, buttons);
    QFETCH(int, onReturn);
    QFETCH(int, onEscape);
    for (const auto &[key, expected] :
        {std::pair{Qt::Key_Return, onReturn}, std::pair{Qt::Key_Escape, onEscape}}) {
        // A key press answers the sheet and ends it, so each key gets a window and a sheet of its
        // own.
        QWidget window;
        window.show();
        int answer = -2;
        const QPointer<QWidget> sheet =
            Panels::showSheet(&window, "Continue Closing?", "This window is busy.", buttons,
                [&answer](const PanelAnswer &chosen) { answer = chosen.button; });
        QVERIFY(sheet);
        // Focus on another button changes nothing: Return goes to the default button.
        if (auto *last =
                sheet->findChild<QPushButton *>(QStringLiteral("panelButton%1").arg(buttons.size() - 1)))
            last->setFocus();
        // The key goes to the sheet itself, not to the focused button, so the sheet decides which
        // button it means.
        QTest::keyClick(sheet, key);
        QTRY_COMPARE(answer, expected);
    }
}

void tst_panels::sizedFromItsText_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << "Continue Closing?"
                           << "This window is busy.";
    QTest::newRow("title longer than text") << "Xcode or Transporter Not Found"
                                            << "Quit.";
    QTest::newRow("long text wraps") << "Not Available Yet"
                                     << "Submitting for notarization is not available in this version of "
                                        "Kestrane yet, and this sentence goes on to be longer than a line.";
    QTest::newRow("two short lines") << "Notarized"
                                     << "The app was notarized.\n\nIt is ready to ship.";
    QTest::newRow("short sentences") << "No Apple ID"
                                     << "The Apple ID field is empty. Please enter your Apple ID.";
    QTest::newRow("ends in a path") << "Cannot Show File"
                                    << "No file manager could show the file. It is at /tmp/a/b.app.";
}

void tst_panels::sizedFromItsText()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    const QPointer<QWidget> alert = Panels::showAlert(title, text, {"OK"}, [](const PanelAnswer &) {});
    QVERIFY(alert);
    // Sizes are final only once the layout has run, so the labels are measured after the alert is
    // visible.
    QTRY_VERIFY(alert->isVisible());
    const auto *titleLabel = alert->findChild<QLabel *>("panelTitle");
    const auto *textLabel = alert->findChild<QLabel *>("panelText");
    QVERIFY(titleLabel && textLabel);
    // The title must fit on one line whatever its length. For the text the demand stops at
    // maximumTextWidth: a shorter line needs its full width, a longer one needs no more than that
    // maximum and may wrap.
    QVERIFY(titleLabel->width() >= titleLabel->fontMetrics().horizontalAdvance(title));
    // Short texts never wrap: the text box is as wide as its longest line, or the widest allowed.
    for (const QString &line : text.split(u'\n'))
        QVERIFY2(textLabel->width()
                >= qMin(MessagePanel::maximumTextWidth, textLabel->fontMetrics().horizontalAdvance(line)),
            qPrintable(line));
    // Every wrapped line shows.
    QVERIFY(textLabel->height() >= textLabel->heightForWidth(textLabel->width()));
    // A text narrower than the widest allowed keeps its last word on its line.
    if (textLabel->width() < MessagePanel::maximumTextWidth)
        QCOMPARE(textLabel->heightForWidth(textLabel->width()), textLabel->heightForWidth(QWIDGETSIZE_MAX));
    alert->close();
}

void tst_panels::iconByKind_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("icon");
    QTest::newRow("notice") << "Not Available Yet" << QStringList{"OK"}
                            << int(MessagePanel::Icon::Information);
    // A question that offers "Cancel" is a warning. Two buttons alone do not make one, as the row
    // with "OK" and "Show" proves.
    QTest::newRow("confirmation") << "Continue Closing?" << QStringList{"Cancel", "Close"}
                                  << int(MessagePanel::Icon::Warning);
    QTest::newRow("failure") << "Error Signing Code" << QStringList{"OK"}
                             << int(MessagePanel::Icon::Critical);
    QTest::newRow("a notice offering more")
        << "Signing Successful" << QStringList{"OK", "Show"} << int(MessagePanel::Icon::Information);
    // "Cancelled" in the title reports what the user chose, so it counts neither as a failure nor
    // as a question.
    QTest::newRow("cancelled by the user")
        << "Process Cancelled" << QStringList{"OK"} << int(MessagePanel::Icon::Information);
}

void tst_panels::iconByKind()
{
    QFETCH(QString, title);
    QFETCH(QStringList, buttons);
    QFETCH(int, icon);
    // The icon travels through the test data as an int, so both sides are cast for the comparison.
    QCOMPARE(int(MessagePanel::iconFor(title, buttons)), icon);
}

void tst_panels::openPanelTakesBundlesAsFiles_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("foldersChoosable");
    QTest::addColumn<bool>("packagesAsFolders");
    QTest::addColumn<bool>("chosen");

    QTest::newRow("a bundle is a file") << "Some.app" << false << false << true;
    QTest::newRow("a plain folder is entered") << "Plain" << false << false << false;
    QTest::newRow("a plain folder, folders choosable") << "Plain" << true << false << true;
    // The same bundle is chosen in the first row and entered here; the difference lies in
    // packagesAsFolders alone.
    QTest::newRow("a bundle treated as a folder is entered") << "Some.app" << false << true << false;
    QTest::newRow("a file") << "note.txt" << false << false << true;
}

void tst_panels::openPanelTakesBundlesAsFiles()
{
    QFETCH(QString, selected);
    QFETCH(bool, foldersChoosable);
    QFETCH(bool, packagesAsFolders);
    QFETCH(bool, chosen);

    ItemsFolder items;
    FilteredFileDialog dialog(nullptr, {});
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setFoldersChoosable(foldersChoosable);
    // The dialog's switch has the opposite sense of the column, hence the negation.
    dialog.setPackagesAsFiles(!packagesAsFolders);
    dialog.setDirectory(items.dir.path());
    // Selecting and accepting in code takes the place of a click on the open button. The dialog is
    // never shown, and accept decides at once whether to finish or to enter the folder.
    dialog.selectFile(items.path(selected));
    dialog.accept();

    // A refused choice is not just ignored: the dialog stays unaccepted and its directory moves to
    // the selected folder, which the else branch checks.
    QCOMPARE(dialog.result() == QDialog::Accepted, chosen);
    if (chosen)
        QCOMPARE(dialog.chosenUrls(), QList<QUrl>{QUrl::fromLocalFile(items.path(selected))});
    else
        QCOMPARE(QDir(dialog.directory()).absolutePath(), items.path(selected));
}

void tst_panels::doubleClickOnABundleChoosesIt()
{
    ItemsFolder items;
    FilteredFileDialog dialog(nullptr, {});
    // Neither setPackagesAsFiles nor setFoldersChoosable is called, so this also holds the dialog
    // to its initial settings, under which a bundle counts as a file.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(items.dir.path());
    // What the view does on a double click: it enters the folder.
    emit dialog.directoryEntered(items.path(QStringLiteral("Some.app")));

    // Entering the bundle must end the dialog with the bundle itself as the choice, not show its
    // contents.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.chosenUrls(), QList<QUrl>{QUrl::fromLocalFile(items.path(QStringLiteral("Some.app")))});
}

QTEST_MAIN(tst_panels)
#include "tst_panels.moc"
