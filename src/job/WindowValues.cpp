/*
 * Stores the window's values in arrays indexed by role and emits roleChanged after a value really
 * changes. Menu titles depend on their lists: setText checks a title against the stored list, and
 * setList picks a new title.
 */
#include "job/WindowValues.h"

#include "platform/MainThread.h"

WindowValues::WindowValues(QObject *parent)
    : QObject(parent)
{
}

QString WindowValues::text(TextRole role) const
{
    MainThread::assertMainThread("WindowValues::text");
    return m_texts[std::size_t(role)];
}

void WindowValues::setText(TextRole role, const QString &text)
{
    MainThread::assertMainThread("WindowValues::setText");
    const TextRow &row = TextRoles::row(role);
    if (row.menu && !list(*row.menu).contains(text))
        return;
    QString &stored = m_texts[std::size_t(role)];
    if (stored == text)
        return;
    stored = text;
    emit roleChanged(role);
}

QStringList WindowValues::list(ListRole role) const
{
    MainThread::assertMainThread("WindowValues::list");
    return m_lists[std::size_t(role)];
}

void WindowValues::setList(ListRole role, const QStringList &items)
{
    MainThread::assertMainThread("WindowValues::setList");
    const TextRole titleRole = TextRoles::row(role).title;
    const QString title = text(titleRole);
    // With DropDMG items A, B and title B, a new list B, C keeps B; a list without B selects its
    // first item. Identities start again at the first.
    const bool keepsTitle = role == ListRole::dropDMGConfigsPopupItems && items.contains(title);
    QStringList &stored = m_lists[std::size_t(role)];
    if (stored != items) {
        stored = items;
        emit roleChanged(role);
    }
    QString &storedTitle = m_texts[std::size_t(titleRole)];
    // value(0) gives an empty string for an empty list. The title is stored after the list, so a
    // listener told of the title already finds it among the items.
    const QString chosen = keepsTitle ? title : items.value(0);
    if (storedTitle != chosen) {
        storedTitle = chosen;
        emit roleChanged(titleRole);
    }
}

bool WindowValues::box(Box box) const
{
    MainThread::assertMainThread("WindowValues::box");
    return m_boxes[std::size_t(box)];
}

void WindowValues::setBox(Box box, bool on)
{
    MainThread::assertMainThread("WindowValues::setBox");
    bool &stored = m_boxes[std::size_t(box)];
    if (stored == on)
        return;
    stored = on;
    emit roleChanged(box);
}
