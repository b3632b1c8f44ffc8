/*
 * Holds the titles, actions and states of a job window's buttons and announces changes to them.
 * Each setter checks the thread, returns early if nothing differs, stores the new values and then
 * emits one signal, so repeated calls stay silent. setStandardButtons builds on two of these
 * setters to restore the default pair.
 */
#include "job/JobButtons.h"

#include "platform/MainThread.h"

namespace {

// The buttons' getters are for the main thread: background work reads the operation's snapshot.
template <typename T> const T &onMainThread(const T &value)
{
    MainThread::assertMainThread("JobButtons getter");
    return value;
}

} // namespace

JobButtons::JobButtons(QObject *parent)
    : QObject(parent)
{
    // The titles start out empty, so neither setter takes its early return here, even though both
    // actions already hold their defaults.
    setStandardButtons();
}

QString JobButtons::submitAppButtonTitle() const
{
    return onMainThread(m_submitAppButtonTitle);
}

QString JobButtons::stapleOnlyButtonTitle() const
{
    return onMainThread(m_stapleOnlyButtonTitle);
}

QString JobButtons::stapleOnlyButtonToolTip() const
{
    return onMainThread(m_stapleOnlyButtonToolTip);
}

QString JobButtons::stapleOnlyButtonShortcut() const
{
    return onMainThread(m_stapleOnlyButtonShortcut);
}

bool JobButtons::secondaryActionsVisible() const
{
    return onMainThread(m_secondaryActionsVisible);
}

bool JobButtons::chooseProviderButtonEnabled() const
{
    return onMainThread(m_chooseProviderButtonEnabled);
}

void JobButtons::setSubmitAppButton(const QString &title, ButtonAction action)
{
    MainThread::assertMainThread("JobButtons::setSubmitAppButton");
    // Both parts must match to skip: the same title with a new action still has to be announced,
    // since submitAppButtonChanged covers both properties.
    if (title == m_submitAppButtonTitle && action == m_submitAppButtonAction)
        return;
    m_submitAppButtonTitle = title;
    m_submitAppButtonAction = action;
    emit submitAppButtonChanged();
}

void JobButtons::setStapleOnlyButton(
    const QString &title, const QString &toolTip, const QString &shortcut, ButtonAction action)
{
    MainThread::assertMainThread("JobButtons::setStapleOnlyButton");
    if (title == m_stapleOnlyButtonTitle && toolTip == m_stapleOnlyButtonToolTip
        && shortcut == m_stapleOnlyButtonShortcut && action == m_stapleOnlyButtonAction)
        return;
    // All four are stored before the signal, so a slot reading them sees the new set and not a mix
    // of old and new.
    m_stapleOnlyButtonTitle = title;
    m_stapleOnlyButtonToolTip = toolTip;
    m_stapleOnlyButtonShortcut = shortcut;
    m_stapleOnlyButtonAction = action;
    emit stapleOnlyButtonChanged();
}

void JobButtons::setStandardButtons()
{
    // Only titles, tooltip, shortcut and actions go back; the secondary actions' visibility and
    // the provider button keep their state.
    setStapleOnlyButton(QStringLiteral("Staple Only…"),
        QStringLiteral("Attempts to staple an item that has already been submitted"), QStringLiteral("o"),
        ButtonAction::StapleOnly);
    setSubmitAppButton(QStringLiteral("Submit…"), ButtonAction::Submit);
}

void JobButtons::setSecondaryActionsVisible(bool visible)
{
    MainThread::assertMainThread("JobButtons::setSecondaryActionsVisible");
    if (visible == m_secondaryActionsVisible)
        return;
    m_secondaryActionsVisible = visible;
    emit secondaryActionsVisibleChanged();
}

void JobButtons::setChooseProviderButtonEnabled(bool enabled)
{
    MainThread::assertMainThread("JobButtons::setChooseProviderButtonEnabled");
    if (enabled == m_chooseProviderButtonEnabled)
        return;
    m_chooseProviderButtonEnabled = enabled;
    emit chooseProviderButtonEnabledChanged();
}
