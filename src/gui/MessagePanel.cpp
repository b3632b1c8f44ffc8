#include "MessagePanel.h"

#include "job/ScriptErrors.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const QString cancelTitle = QStringLiteral("Cancel");
// A cancelled process is what the user asked for: a notice, not a failure.
const QString cancelledTitle = QStringLiteral("Process Cancelled");
constexpr int iconSize = 48;
constexpr int columnSpacing = 16;

QStyle::StandardPixmap pixmapFor(MessagePanel::Icon icon)
{
    switch (icon) {
    case MessagePanel::Icon::Information:
        return QStyle::SP_MessageBoxInformation;
    case MessagePanel::Icon::Warning:
        return QStyle::SP_MessageBoxWarning;
    case MessagePanel::Icon::Critical:
        return QStyle::SP_MessageBoxCritical;
    }
    return QStyle::SP_MessageBoxInformation;
}

// The width a label needs to show each of its lines unwrapped.
int widestLine(const QLabel *label)
{
    int widest = 0;
    const QFontMetrics metrics = label->fontMetrics();
    for (const QString &line : label->text().split(u'\n'))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    return widest;
}

// The least width, up to the widest allowed, at which the label wraps no more than its own line
// breaks make it: the font's advances alone leave the last word a pixel or two short of room.
int unwrappedWidth(const QLabel *label, int atLeast, int widestAllowed)
{
    const int unwrappedHeight = label->heightForWidth(QWIDGETSIZE_MAX);
    int width = qMin(atLeast, widestAllowed);
    while (width < widestAllowed && label->heightForWidth(width) > unwrappedHeight)
        ++width;
    return width;
}

} // namespace

MessagePanel::MessagePanel(
    const QString &title, const QString &text, const QStringList &buttons, Icon icon, QWidget *parent)
    : QDialog(parent)
    , m_escape(escapeIndex(buttons))
{
    setObjectName(QStringLiteral("messagePanel"));
    setWindowTitle(title);

    auto *iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("panelIcon"));
    iconLabel->setPixmap(style()->standardIcon(pixmapFor(icon), nullptr, this).pixmap(iconSize, iconSize));
    iconLabel->setProperty("kestraneIcon", int(icon));
    iconLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("panelTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);

    // The program's own plain texts (paths, tool messages): never markup.
    auto *textLabel = new QLabel(text, this);
    textLabel->setObjectName(QStringLiteral("panelText"));
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(true);
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textLabel->setVisible(!text.isEmpty());
    // Fixed from the text: a wrapping label in a layout otherwise gets the height of one line.
    const int textWidth =
        unwrappedWidth(textLabel, qMax(widestLine(textLabel), widestLine(titleLabel)), maximumTextWidth);
    textLabel->setFixedWidth(textWidth);
    textLabel->setMinimumHeight(textLabel->heightForWidth(textWidth));
    titleLabel->setMinimumWidth(widestLine(titleLabel));

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    for (qsizetype index = 0; index < buttons.size(); ++index) {
        auto *button = new QPushButton(buttons.at(index), this);
        button->setObjectName(QStringLiteral("panelButton%1").arg(index));
        // Return goes to the default button wherever the focus is, as on a Mac.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, index] { choose(int(index)); });
        m_buttons.append(button);
        buttonRow->insertWidget(1, button); // the first button ends up rightmost
    }
    if (!m_buttons.isEmpty()) {
        m_buttons.constFirst()->setDefault(true);
        m_buttons.constFirst()->setFocus(Qt::OtherFocusReason);
    }

    auto *textColumn = new QVBoxLayout;
    textColumn->addWidget(titleLabel);
    textColumn->addWidget(textLabel);
    textColumn->addStretch(1);
    auto *body = new QHBoxLayout;
    body->setSpacing(columnSpacing);
    body->addWidget(iconLabel, 0, Qt::AlignTop);
    body->addLayout(textColumn, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addLayout(buttonRow);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

QPushButton *MessagePanel::button(int index) const
{
    return m_buttons.value(index);
}

MessagePanel::Icon MessagePanel::iconFor(const QString &title, const QStringList &buttons)
{
    if (title != cancelledTitle
        && ScriptErrors::errorNumberFromString(title) != ScriptErrors::unknownFailureTitle)
        return Icon::Critical;
    // A confirmation offers a way back; a notice with more than one button ("OK", "Show") is still
    // a notice.
    return buttons.contains(cancelTitle) ? Icon::Warning : Icon::Information;
}

int MessagePanel::escapeIndex(const QStringList &buttons)
{
    const qsizetype cancel = buttons.indexOf(cancelTitle);
    if (cancel >= 0)
        return int(cancel);
    return buttons.size() == 1 ? 0 : -1;
}

void MessagePanel::reject()
{
    // Without a Cancel button Escape does nothing, as on a Mac; closing the panel otherwise
    // goes through done().
    if (m_escape >= 0)
        choose(m_escape);
}

void MessagePanel::choose(int index)
{
    m_chosen = index;
    done(index == m_escape ? QDialog::Rejected : QDialog::Accepted);
}
