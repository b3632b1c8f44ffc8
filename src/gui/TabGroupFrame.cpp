#include "TabGroupFrame.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPointer>
#include <QTabWidget>

#include <algorithm>

namespace {
// The title bar names the showing job and the application; the job's own title stays its name.
const QString frameTitle = QStringLiteral("%1 \u2014 Kestrane");
} // namespace

TabGroupFrame::TabGroupFrame(QWidget *parent)
    : QMainWindow(parent)
    , m_tabs(new QTabWidget(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("tabGroupFrame"));
    m_tabs->setObjectName(QStringLiteral("tabGroupTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->setTabBarAutoHide(true);
    m_tabs->setMovable(true);
    m_tabs->setTabsClosable(true);
    // Long titles shrink from the middle, where the numbers and extensions of names survive.
    m_tabs->setElideMode(Qt::ElideMiddle);
    m_tabs->setUsesScrollButtons(false);
    setCentralWidget(m_tabs);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        updateTitles();
        emit showingTabChanged(showingTab());
    });
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, [this](int index) {
        if (QWidget *page = m_tabs->widget(index))
            page->close();
    });
}

TabGroupFrame *TabGroupFrame::frameOf(const QWidget *page)
{
    return page ? qobject_cast<TabGroupFrame *>(page->window()) : nullptr;
}

QList<QWidget *> TabGroupFrame::tabs() const
{
    QList<QWidget *> pages;
    for (int index = 0; index < m_tabs->count(); ++index)
        pages.append(m_tabs->widget(index));
    return pages;
}

QWidget *TabGroupFrame::showingTab() const
{
    return m_tabs->currentWidget();
}

int TabGroupFrame::indexOf(QWidget *page) const
{
    return m_tabs->indexOf(page);
}

void TabGroupFrame::addTab(QWidget *page)
{
    page->installEventFilter(this);
    const int index = m_tabs->addTab(page, page->windowTitle());
    m_tabs->setCurrentIndex(index);
    updateTitles();
}

void TabGroupFrame::insertTab(QWidget *page, int position)
{
    page->installEventFilter(this);
    const int index = m_tabs->insertTab(std::clamp(position, 0, m_tabs->count()), page, page->windowTitle());
    m_tabs->setCurrentIndex(index);
    updateTitles();
}

void TabGroupFrame::showTab(QWidget *page)
{
    m_tabs->setCurrentWidget(page);
}

void TabGroupFrame::removeTab(QWidget *page)
{
    const int index = m_tabs->indexOf(page);
    if (index < 0)
        return;
    page->removeEventFilter(this);
    // The page stays a hidden child until its owner deletes it: a page may be removed from inside
    // its own close event, where reparenting it would turn it into a top-level window.
    m_tabs->removeTab(index);
    page->hide();
    if (m_tabs->count() == 0)
        close();
    else
        updateTitles();
}

void TabGroupFrame::closeEveryTab()
{
    QList<QPointer<QWidget>> pages;
    for (QWidget *page : tabs())
        pages.append(page);
    for (const QPointer<QWidget> &page : pages) {
        if (page)
            page->close();
    }
}

void TabGroupFrame::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        emit activated(this);
    QMainWindow::changeEvent(event);
}

void TabGroupFrame::closeEvent(QCloseEvent *event)
{
    // The close button of a frame closes the whole window, as on Linux desktops: each tab through
    // its own close, so a busy tab asks on its own page and stays. The frame goes with its last tab.
    if (!tabs().isEmpty()) {
        event->ignore();
        closeEveryTab();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool TabGroupFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowTitleChange && m_tabs->indexOf(qobject_cast<QWidget *>(watched)) >= 0)
        updateTitles();
    return QMainWindow::eventFilter(watched, event);
}

void TabGroupFrame::updateTitles()
{
    for (int index = 0; index < m_tabs->count(); ++index)
        m_tabs->setTabText(index, m_tabs->widget(index)->windowTitle().replace(u'&', QStringLiteral("&&")));
    if (QWidget *page = showingTab())
        setWindowTitle(frameTitle.arg(page->windowTitle()));
}
