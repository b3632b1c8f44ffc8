#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QDialog;

// Shows a job window's sheets inside its own page, over its content: the content is blocked
// while a sheet is up, but the frame's other tabs and every other window stay usable (a
// window-modal dialog would block the whole frame). Sheets on one page show one at a time, in
// the order they were asked for; the page's tab comes to the front when one opens.
class SheetHost final : public QWidget {
    Q_OBJECT

public:
    // Lives on the page and blocks the content (a child of the page) while a sheet shows.
    SheetHost(QWidget *page, QWidget *content);

    // Takes the dialog (a QDialog made without a parent) and shows it when its turn comes; it is
    // deleted once it has finished.
    void present(QDialog *sheet);

    // The sheet showing now, if any; the ones waiting their turn.
    QDialog *showingSheet() const;
    qsizetype waitingSheets() const { return m_waiting.size(); }

    // The host of a page, if it has one.
    static SheetHost *of(const QWidget *page);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showNext();
    void finished(QDialog *sheet);
    void bringPageToFront();

    QWidget *m_page;
    QWidget *m_content;
    QPointer<QDialog> m_showing;
    QList<QPointer<QDialog>> m_waiting;
};
