#pragma once

#include <QObject>
#include <QString>

// The buttons of a job's window that the job retitles, re-targets, hides or enables. Main thread
// only: workflows change them before or after their background work, never during it.
class JobButtons final : public QObject {
    Q_OBJECT

    Q_PROPERTY(QString submitAppButtonTitle READ submitAppButtonTitle NOTIFY submitAppButtonChanged)
    Q_PROPERTY(ButtonAction submitAppButtonAction READ submitAppButtonAction NOTIFY submitAppButtonChanged)
    Q_PROPERTY(QString stapleOnlyButtonTitle READ stapleOnlyButtonTitle NOTIFY stapleOnlyButtonChanged)
    Q_PROPERTY(QString stapleOnlyButtonToolTip READ stapleOnlyButtonToolTip NOTIFY stapleOnlyButtonChanged)
    Q_PROPERTY(QString stapleOnlyButtonShortcut READ stapleOnlyButtonShortcut NOTIFY stapleOnlyButtonChanged)
    Q_PROPERTY(ButtonAction stapleOnlyButtonAction READ stapleOnlyButtonAction NOTIFY stapleOnlyButtonChanged)
    // fetchHistoryButton, historyMaxPagesField, historyMaxPagesLabel and signOnlyButton together.
    Q_PROPERTY(
        bool secondaryActionsVisible READ secondaryActionsVisible NOTIFY secondaryActionsVisibleChanged)
    Q_PROPERTY(bool chooseProviderButtonEnabled READ chooseProviderButtonEnabled NOTIFY
            chooseProviderButtonEnabledChanged)

public:
    // What a button does when clicked.
    enum class ButtonAction { Submit, DirectSubmit, StapleOnly, CancelDirectSubmit };
    Q_ENUM(ButtonAction)

    // "Submit…" and "Staple Only…", the secondary actions shown, "Choose..." disabled.
    explicit JobButtons(QObject *parent = nullptr);

    QString submitAppButtonTitle() const;
    ButtonAction submitAppButtonAction() const { return m_submitAppButtonAction; }
    QString stapleOnlyButtonTitle() const;
    QString stapleOnlyButtonToolTip() const;
    QString stapleOnlyButtonShortcut() const;
    ButtonAction stapleOnlyButtonAction() const { return m_stapleOnlyButtonAction; }
    bool secondaryActionsVisible() const;
    bool chooseProviderButtonEnabled() const;

    // Retitles and re-targets the two buttons (direct-submit mode and back). The shortcut is the key
    // pressed with the platform's command modifier ("o"; "." for a Cancel button).
    void setSubmitAppButton(const QString &title, ButtonAction action);
    void setStapleOnlyButton(
        const QString &title, const QString &toolTip, const QString &shortcut, ButtonAction action);
    // The buttons of the way in that is not a direct submission.
    void setStandardButtons();
    void setSecondaryActionsVisible(bool visible);
    void setChooseProviderButtonEnabled(bool enabled);

signals:
    void submitAppButtonChanged();
    void stapleOnlyButtonChanged();
    void secondaryActionsVisibleChanged();
    void chooseProviderButtonEnabledChanged();

private:
    QString m_submitAppButtonTitle;
    ButtonAction m_submitAppButtonAction = ButtonAction::Submit;
    QString m_stapleOnlyButtonTitle;
    QString m_stapleOnlyButtonToolTip;
    QString m_stapleOnlyButtonShortcut;
    ButtonAction m_stapleOnlyButtonAction = ButtonAction::StapleOnly;
    bool m_secondaryActionsVisible = true;
    bool m_chooseProviderButtonEnabled = false;
};
