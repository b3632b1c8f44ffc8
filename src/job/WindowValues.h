#pragma once

#include "job/WindowRoles.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

// The values the job window shows and edits: one text per TextRole, one item list per ListRole
// and one state per box of OptionBoxes::table, with one change signal. Owned by the job; the
// window binds to it by the role tables and writes the user's edits back. Main thread only:
// background work reads its operation's snapshot instead.
class WindowValues final : public QObject {
    Q_OBJECT

public:
    // Empty texts and lists, every box off; the job's windowDidLoad gives them their first state.
    explicit WindowValues(QObject *parent = nullptr);

    QString text(TextRole role) const;
    // A menu's title is only set to a title its list holds; others are ignored.
    void setText(TextRole role, const QString &text);

    QStringList list(ListRole role) const;
    // Replacing the identities selects the first (none when empty). The DropDMG configurations
    // follow the application's names, so a still-listed choice stays chosen, else the first.
    void setList(ListRole role, const QStringList &items);

    bool box(Box box) const;
    void setBox(Box box, bool on);

signals:
    // Emitted after the role's value changed, never for a value set to what it was.
    void roleChanged(WindowRole role);

private:
    std::array<QString, TextRoles::table.size()> m_texts;
    std::array<QStringList, TextRoles::lists.size()> m_lists;
    std::array<bool, OptionBoxes::table.size()> m_boxes{};
};
