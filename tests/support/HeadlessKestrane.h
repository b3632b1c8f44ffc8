#pragma once

#include "SimulatorService.h"
#include "platform/Result.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// Kestrane as a user's shell meets it: `kestrane --headless` and `kestranectl` as real processes
// of this build, over a simulator root of their own whose notary service runs, with no display of
// any kind (the headless application must not need one).
class HeadlessKestrane {
public:
    static constexpr int startTimeoutMs = 60000;

    // What a kestranectl run ended with (status -1: it crashed or did not end in time).
    struct Run {
        int status = -1;
        QString output;
        QString error;
    };

    // Installs the simulator under root and starts its service.
    Result<void> install(const QString &root);
    QString root() const { return m_root; }
    SimulatorService &service() const { return *m_service; }
    // The environment both processes run in (the service's, without a display).
    QProcessEnvironment environment() const { return m_environment; }

    // Starts kestrane --headless and waits until it reports itself "ready"; false when it does
    // not within startTimeoutMs.
    [[nodiscard]] bool start();
    QProcess *process() const { return m_kestrane.get(); }
    // Quits a running one through kestranectl, killing it when it does not end in time.
    void stop();

    // kestranectl with the arguments, run in workingFolder (the home folder when empty).
    Run ctl(const QStringList &arguments, int timeoutMs = startTimeoutMs,
        const QString &workingFolder = {}) const;
    // Starts kestranectl without waiting for it.
    void startCtl(QProcess &process, const QStringList &arguments) const;
    // A sample application made by the simulator in folder; its path.
    QString makeSample(const QString &folder, const QString &name) const;

    // A program of this build (KESTRANE_BUILD_DIR) by its path inside the build tree.
    static QString buildPath(const QString &relative);

private:
    QString m_root;
    std::unique_ptr<SimulatorService> m_service;
    std::unique_ptr<QProcess> m_kestrane;
    QProcessEnvironment m_environment;
};
