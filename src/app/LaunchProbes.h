#pragma once

#include "job/SigningIdentities.h"

#include <QObject>
#include <QString>

#include <optional>

class TavoTaskMaster;

// The two tool runs a launch depends on, each on the background queue so the window shows and
// answers meanwhile: the identity listing ("security find-identity") and altool's version
// ("altool -h", on the shared runner). Their results arrive on the main thread; arrived() is
// emitted once every probe started has answered.
class LaunchProbes final : public QObject {
    Q_OBJECT

public:
    explicit LaunchProbes(TavoTaskMaster &runner, QObject *parent = nullptr);

    void listIdentities();
    void readAltoolVersion(const QString &altoolPath);

    // Absent until that probe has answered.
    const std::optional<SigningIdentityLists> &identities() const { return m_identities; }
    const std::optional<uint> &altoolVersion() const { return m_altoolVersion; }
    // Whether a probe that was started has not answered yet.
    bool isWaiting() const { return m_waiting > 0; }

signals:
    void arrived();

private:
    void answered();

    TavoTaskMaster &m_runner;
    std::optional<SigningIdentityLists> m_identities;
    std::optional<uint> m_altoolVersion;
    int m_waiting = 0;
};
