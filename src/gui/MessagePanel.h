#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;

// The dialog behind every sheet and alert: an icon, the title in bold, the text, and the buttons
// in the order given with the first as the default (Return) and, as on a Mac, rightmost. Escape
// chooses "Cancel", or the only button when there is one. The panel is as wide as its title and
// its text's longest line need, up to a readable measure, so short texts never wrap.
class MessagePanel final : public QDialog {
    Q_OBJECT

public:
    enum class Icon { Information, Warning, Critical };

    MessagePanel(const QString &title, const QString &text, const QStringList &buttons, Icon icon,
        QWidget *parent = nullptr);

    // The position of the chosen button in the list given; -1 while none was chosen.
    int chosenButton() const { return m_chosen; }
    QPushButton *button(int index) const;

    // Notices get the information icon, questions the warning icon, failures the critical one.
    static Icon iconFor(const QString &title, const QStringList &buttons);

    // Texts wrap beyond this width (in pixels at the panel's font).
    static constexpr int maximumTextWidth = 460;

public slots:
    void reject() override;

private:
    void choose(int index);
    static int escapeIndex(const QStringList &buttons);

    QList<QPushButton *> m_buttons;
    int m_chosen = -1;
    int m_escape = -1;
};
