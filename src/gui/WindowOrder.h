#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <algorithm>

class TabGroupFrame;
class QWidget;

// The front-to-back order of the job frames. Qt cannot report the stacking order of top-level
// windows, so it is tracked here: a frame moves to the front when it is shown or activated.
// Only frames are tracked, so other windows (About, dialogs) are never listed.
class WindowOrder final : public QObject {
    Q_OBJECT

public:
    explicit WindowOrder(QObject *parent = nullptr);

    // Starts tracking a frame and puts it in front; a frame leaves the list when destroyed.
    void track(TabGroupFrame *frame);
    void bringToFront(TabGroupFrame *frame);
    // Puts a tracked frame at a 0-based position among the live frames (clamped) and restacks.
    void moveTo(TabGroupFrame *frame, int position);

    QList<TabGroupFrame *> frames() const; // front to back
    TabGroupFrame *frontmostFrame() const;

    // The showing tab of every frame, front to back.
    QList<QWidget *> orderedWindows() const;
    // The same walk with every tab group opened up from its showing tab.
    QList<QWidget *> allOrderedWindows() const;

    // The tabs from position showing to the end, then from showing - 1 down to 0.
    template <typename T> static QList<T> openedUp(const QList<T> &tabs, qsizetype showing)
    {
        QList<T> order;
        showing = std::clamp<qsizetype>(showing, 0, tabs.size());
        for (qsizetype index = showing; index < tabs.size(); ++index)
            order.append(tabs.at(index));
        for (qsizetype index = showing - 1; index >= 0; --index)
            order.append(tabs.at(index));
        return order;
    }

signals:
    void orderChanged();

private:
    // Front first. Held as QObject: a frame being destroyed is no longer a TabGroupFrame, and
    // activation may move while its QWidget part goes.
    QList<QPointer<QObject>> m_frames;
};
