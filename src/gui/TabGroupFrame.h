#pragma once

#include <QList>
#include <QMainWindow>

class QTabWidget;

// A top-level frame hosting one or more job windows as tabs. The tab bar shows only while the
// frame holds two or more; the title bar reads "NAME \u2014 Kestrane" after the showing tab, and the
// frame goes away with its last tab.
class TabGroupFrame final : public QMainWindow {
    Q_OBJECT

public:
    explicit TabGroupFrame(QWidget *parent = nullptr);

    // The frame a job window is shown in, if any.
    static TabGroupFrame *frameOf(const QWidget *page);

    QList<QWidget *> tabs() const; // in tab order
    QWidget *showingTab() const;
    int indexOf(QWidget *page) const;

    // Appends the page as the last tab and shows it.
    void addTab(QWidget *page);
    // Inserts the page at a tab position (clamped) and shows it.
    void insertTab(QWidget *page, int position);
    void showTab(QWidget *page);
    // Takes a page out without deleting it (it stays a hidden child until deleted or added to
    // another frame); the frame closes itself when that was its last tab.
    void removeTab(QWidget *page);
    // Asks every tab to close, in tab order.
    void closeEveryTab();

signals:
    void activated(TabGroupFrame *frame);
    void showingTabChanged(QWidget *page);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateTitles();

    QTabWidget *m_tabs;
};
