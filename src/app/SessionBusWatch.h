#pragma once

#include <QDBusConnection>
#include <QObject>

// A headless Kestrane is reached only through its session bus: this tells when the connection to
// it is lost (the bus has gone, as it goes with the session that started it).
class SessionBusWatch final : public QObject {
    Q_OBJECT

public:
    explicit SessionBusWatch(const QDBusConnection &bus, QObject *parent = nullptr);

    // Starts watching; false when the bus is not connected (or refused the watch).
    bool watch();

signals:
    void lost();

private slots:
    void disconnected();

private:
    QDBusConnection m_bus;
};
