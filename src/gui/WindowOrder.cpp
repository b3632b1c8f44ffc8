/*
 * Keeps the tab frames in front-to-back order, the most recently activated first. track adds a
 * frame and listens for its activation and destruction; bringToFront moves it to the head. The
 * queries build on frames(), which passes over dead and empty frames, while moveTo rewrites the
 * order and restacks the windows to match.
 */
#include "WindowOrder.h"

#include "TabGroupFrame.h"

WindowOrder::WindowOrder(QObject *parent)
    : QObject(parent)
{
}

void WindowOrder::track(TabGroupFrame *frame)
{
    if (m_frames.contains(static_cast<QObject *>(frame)))
        return;
    connect(frame, &TabGroupFrame::activated, this, &WindowOrder::bringToFront);
    connect(frame, &QObject::destroyed, this, [this] {
        m_frames.removeAll(nullptr);
        emit orderChanged();
    });
    bringToFront(frame);
}

void WindowOrder::bringToFront(TabGroupFrame *frame)
{
    m_frames.removeAll(nullptr);
    QObject *object = frame;
    // Activating the front frame again changes nothing, so no signal is sent.
    if (!m_frames.isEmpty() && m_frames.constFirst() == object)
        return;
    m_frames.removeAll(object);
    m_frames.prepend(object);
    emit orderChanged();
}

QList<TabGroupFrame *> WindowOrder::frames() const
{
    QList<TabGroupFrame *> live;
    for (const QPointer<QObject> &object : m_frames) {
        // The cast gives null for a cleared pointer, and also for an object whose TabGroupFrame
        // part is already destroyed.
        auto *frame = qobject_cast<TabGroupFrame *>(object.data());
        if (frame && !frame->tabs().isEmpty())
            live.append(frame);
    }
    return live;
}

TabGroupFrame *WindowOrder::frontmostFrame() const
{
    const QList<TabGroupFrame *> live = frames();
    return live.isEmpty() ? nullptr : live.constFirst();
}

QList<QWidget *> WindowOrder::orderedWindows() const
{
    QList<QWidget *> windows;
    for (TabGroupFrame *frame : frames())
        windows.append(frame->showingTab());
    return windows;
}

QList<QWidget *> WindowOrder::allOrderedWindows() const
{
    QList<QWidget *> windows;
    for (TabGroupFrame *frame : frames())
        windows.append(openedUp(frame->tabs(), frame->indexOf(frame->showingTab())));
    return windows;
}

void WindowOrder::moveTo(TabGroupFrame *frame, int position)
{
    QList<TabGroupFrame *> order = frames();
    // A frame that is untracked or has no tabs is not in the list, and the order stays as it is.
    if (!order.removeOne(frame))
        return;
    // Clamped to the size after removal: of three frames, one moved to position 5 lands at 2, the
    // back.
    order.insert(std::clamp<qsizetype>(position, 0, order.size()), frame);
    m_frames.clear();
    for (TabGroupFrame *each : order)
        m_frames.append(each);
    // Raised from the back, so the stacking follows the list.
    for (auto each = order.crbegin(); each != order.crend(); ++each)
        (*each)->raise();
    emit orderChanged();
}
