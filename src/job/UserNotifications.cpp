/*
 * Sends a notice to the desktop's notification service as one unanswered D-Bus call, after
 * checking the thread and whether the application is in front.
 */
#include "job/UserNotifications.h"

#include "platform/MainThread.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QVariantMap>

namespace UserNotifications {

void post(const QString &title, const QString &text, bool showWhenActive)
{
    MainThread::assertMainThread("UserNotifications::post");
    if (!showWhenActive && QGuiApplication::applicationState() == Qt::ApplicationActive)
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    // The argument order and types are the service's fixed signature, hence the explicit uint and
    // int. Id 0 replaces no earlier notice, and -1 leaves the display time to the service.
    notify << QGuiApplication::applicationDisplayName() << uint(0) << QString() << title << text
           << QStringList() << QVariantMap() << int(-1);
    // Not waited for: a missing service answers with an error nobody needs to see.
    QDBusConnection::sessionBus().asyncCall(notify);
}

} // namespace UserNotifications
