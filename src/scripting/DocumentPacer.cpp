#include "scripting/DocumentPacer.h"

#include <QTimer>

DocumentPacer::DocumentPacer(QObject &context)
    : QObject(&context)
{
}

DocumentPacer &DocumentPacer::of(QObject &context)
{
    auto *pacer = context.findChild<DocumentPacer *>(QString(), Qt::FindDirectChildrenOnly);
    return pacer ? *pacer : *new DocumentPacer(context);
}

void DocumentPacer::add(std::function<void()> open)
{
    m_queue.push_back(std::move(open));
    if (!m_armed)
        arm();
}

// One timer at a time: a timer started while timers fire waits for the next turn, so the
// window opened now is shown and painted, and other timers run, before the next one opens.
void DocumentPacer::arm()
{
    m_armed = true;
    QTimer::singleShot(0, this, [this] {
        m_armed = false;
        std::function<void()> open = std::move(m_queue.front());
        m_queue.pop_front();
        if (!m_queue.empty())
            arm();
        open();
    });
}
