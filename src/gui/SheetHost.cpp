/*
 * Covers a page with a shaded widget that holds one dialog at a time. present puts a dialog in the
 * queue, and showNext embeds the first one and disables the content. The dialog's finished signal
 * leads back to showNext, which opens the next or, with none left, hides the cover and enables the
 * content again. An event filter on the page keeps the cover at the page's size.
 */
#include "SheetHost.h"

#include "gui/TabGroupFrame.h"

#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// How much the content behind a sheet is dimmed (alpha of the shade).
constexpr int shadeAlpha = 96;
constexpr int sheetTopMargin = 12;
} // namespace

SheetHost::SheetHost(QWidget *page, QWidget *content)
    : QWidget(page)
    , m_page(page)
    , m_content(content)
{
    setObjectName(QStringLiteral("sheetHost"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, sheetTopMargin, 0, 0);
    layout->addStretch(1); // the sheet hangs from the top of the page at its own size
    page->installEventFilter(this);
    hide();
}

SheetHost *SheetHost::of(const QWidget *page)
{
    // Matches the name set in the constructor, among direct children only, so a host nested deeper
    // in the page is not taken for this page's own.
    return page ? page->findChild<SheetHost *>(QStringLiteral("sheetHost"), Qt::FindDirectChildrenOnly)
                : nullptr;
}

void SheetHost::present(QDialog *sheet)
{
    m_waiting.append(sheet);
    if (!m_showing)
        showNext();
}

QDialog *SheetHost::showingSheet() const
{
    return m_showing;
}

void SheetHost::showNext()
{
    // A dialog deleted while it waited leaves a null entry, which must go before the first one is
    // taken.
    m_waiting.removeAll(nullptr);
    if (m_waiting.isEmpty()) {
        m_showing = nullptr;
        hide();
        m_content->setEnabled(true);
        return;
    }
    QDialog *sheet = m_waiting.takeFirst();
    m_showing = sheet;
    // Embedded as a plain widget: a dialog keeps its Return and Escape handling.
    sheet->setParent(this, Qt::Widget);
    // A child widget paints no background by default, so the shade would show through the sheet.
    sheet->setAutoFillBackground(true);
    sheet->setBackgroundRole(QPalette::Window);
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, sheet, 0, Qt::AlignTop | Qt::AlignHCenter);
    connect(sheet, &QDialog::finished, this, [this, sheet] { finished(sheet); });
    m_content->setEnabled(false);
    setGeometry(m_page->rect());
    show();
    raise();
    sheet->show();
    bringPageToFront();
    // Keeps the focus the sheet chose for itself, such as the first button of a MessagePanel.
    if (QWidget *focus = sheet->focusWidget())
        focus->setFocus(Qt::OtherFocusReason);
    else
        sheet->setFocus(Qt::OtherFocusReason);
}

void SheetHost::finished(QDialog *sheet)
{
    // Ignores a sheet that is no longer the showing one, so a repeated finish cannot advance the
    // queue twice.
    if (sheet != m_showing)
        return;
    layout()->removeWidget(sheet);
    sheet->hide();
    // Deferred because this runs inside the sheet's own finished signal.
    sheet->deleteLater();
    m_showing = nullptr;
    showNext();
}

void SheetHost::bringPageToFront()
{
    if (TabGroupFrame *frame = TabGroupFrame::frameOf(m_page))
        frame->showTab(m_page);
}

bool SheetHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_page && event->type() == QEvent::Resize)
        setGeometry(m_page->rect());
    return QWidget::eventFilter(watched, event);
}

void SheetHost::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor shade = palette().color(QPalette::Shadow);
    shade.setAlpha(shadeAlpha);
    painter.fillRect(rect(), shade);
}
