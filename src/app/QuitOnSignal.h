#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM (and SIGINT) into a signal on the main thread, so the application can end its jobs
// as Close does before it quits. One per process.
class QuitOnSignal final : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject *parent = nullptr);
    ~QuitOnSignal() override;

signals:
    void quitRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};
