/*
 * Keeps one dark-or-light flag, fed from two sources. It starts from the application palette; the
 * constructor then subscribes to the portal's change signal on the session bus and asks for the
 * current value. Both answers pass through setDark, which signals only a real change. Without a
 * session bus, or when the read fails, the flag keeps its earlier value.
 */
#include "SystemAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPalette>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
constexpr uint preferDark = 1;
// Lightness runs from 0 to 255, so this is the middle: a window colour of 127 counts as dark, 128
// as light.
constexpr int darkLightnessLimit = 128;

// Read answers the value wrapped in one more variant than SettingChanged carries.
QVariant unwrapped(QVariant value)
{
    // Strips as many layers as there are, so both sources can share it; a plain value comes back
    // unchanged.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

SystemAppearance::SystemAppearance(QObject *parent)
    : QObject(parent)
    , m_dark(paletteIsDark())
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // QtDBus connects bus signals only by their normalised slot signature.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QDBusMessage)));
    // Read after subscribing, so that a change between the two steps is not missed.
    readPortal();
}

bool SystemAppearance::isDarkScheme(uint colorScheme)
{
    // No preference (0), light (2) and unknown values all count as not dark.
    return colorScheme == preferDark;
}

bool SystemAppearance::paletteIsDark()
{
    return isDark(QGuiApplication::palette());
}

bool SystemAppearance::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < darkLightnessLimit;
}

void SystemAppearance::settingChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // The signal is sent for other settings too, so namespace and key must both match. The size is
    // tested first because at() needs a valid index.
    if (arguments.size() == 3 && arguments.at(0).toString() == appearanceNamespace
        && arguments.at(1).toString() == colorSchemeKey)
        setDark(isDarkScheme(unwrapped(arguments.at(2)).toUInt()));
}

void SystemAppearance::readPortal()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << appearanceNamespace << colorSchemeKey;
    // Asynchronous: the portal may be slow to start, and the panel shows meanwhile.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        // Deferred because the watcher is the sender of this signal, and the reply is still to be
        // taken from it.
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError())
            return; // no portal: the palette's answer stays
        setDark(isDarkScheme(unwrapped(reply.value().variant()).toUInt()));
    });
}

void SystemAppearance::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    // Stored before the signal, so a slot that calls isDark() sees the new value.
    m_dark = dark;
    emit changed(dark);
}
