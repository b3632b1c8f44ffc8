#pragma once

#include <QString>

#include <optional>

// Starting, stopping and inspecting the notary service of one state folder.
class ServiceControl final {
public:
    struct Running {
        int port = 0;
        qint64 pid = 0;
    };

    ServiceControl(QString stateFolder, QString serviceProgram);

    // The service recorded in STATE/service.json, when that process is alive and answers.
    std::optional<Running> running() const;

    // Starts the service detached (own session, output to STATE/service.log) unless it runs
    // already, and waits until it answers /health.
    std::optional<Running> start(QString *error) const;
    // Ends the running service, if any; false when it would not end.
    bool stop(QString *error) const;
    // Forgets every request: through the running service, or in the state folder.
    bool clearRequests(QString *error) const;

private:
    std::optional<Running> recorded() const;
    bool spawn(QString *error) const;

    QString m_stateFolder;
    QString m_serviceProgram;
};
