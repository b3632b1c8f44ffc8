#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The notary service of an installed simulator root, for the life of one test: starts it with
// `sim/kestrane-sim start` and always stops it in the destructor. Installs nothing (see
// installSimulator() in SimulatorRoot.h). The state folder is ROOT/sim/state unless one is given.
class SimulatorService final {
public:
    explicit SimulatorService(const QString &root, const QString &stateFolder = {});
    ~SimulatorService();
    SimulatorService(const SimulatorService &) = delete;
    SimulatorService &operator=(const SimulatorService &) = delete;

    bool isRunning() const { return m_port > 0; }
    QString error() const { return m_error; } // why the last control command failed
    int port() const { return m_port; }
    QString root() const { return m_root; }
    QString stateFolder() const { return m_stateFolder; }

    // KESTRANE_SYSTEM_ROOT and KESTRANE_SIM_STATE set for this root, over the process's own.
    QProcessEnvironment environment() const;

    bool start();
    bool stop();
    bool restart() { return stop() && start(); }
    // `kestrane-sim reset`: the default scenario, no requests.
    bool reset();
    // Installs a scenario given as JSON text (`kestrane-sim scenario`).
    bool loadScenario(const QByteArray &json);
    bool loadScenarioFile(const QString &path);

    // Runs the control command with these arguments; false with its output in error().
    bool control(const QStringList &arguments);

private:
    int recordedPort() const;

    QString m_root;
    QString m_stateFolder;
    QString m_error;
    int m_port = 0;
};
