/*
 * Takes the notification service's name and path on the session bus, so that posted notices land
 * in a list instead of on a screen. Call serve() and check its result before the code under test
 * posts anything; the destructor gives the name back.
 */
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The desktop's notification service, on a connection of its own: the notices a job posts.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice {
        QString title;
        QString text;
    };
    QList<Notice> notices;

    bool serve()
    {
        m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notifications"));
        // The object goes up before the name, so a caller that finds the name finds the object
        // too.
        return m_bus.registerObject(
                   QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~FakeNotifications() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
    }

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
        const QStringList &, const QVariantMap &, int)
    {
        notices.append({summary, body});
        // The list's new length serves as the id: the first notice gets 1, and 0 is never given.
        return uint(notices.size());
    }

private:
    QDBusConnection m_bus{QString()};
};
