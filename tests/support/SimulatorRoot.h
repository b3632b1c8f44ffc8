#pragma once

#include <QString>

// Installs the built simulator as a system root at root (created when missing), the way
// `make sim-root` does: runs the installer with $KESTRANE_BUILD_DIR/simulator/bin. False with
// the installer's message in error when it cannot. The test's bus (tests/isolated) then starts
// the root's DropDMG when its name is called.
bool installSimulator(const QString &root, QString *error);

// Points this process, and every program it starts, at the simulator installed at root: sets
// KESTRANE_SYSTEM_ROOT and KESTRANE_SIM_STATE (ROOT/sim/state, the service's default state folder),
// and makes the test's bus start this root's DropDMG.
void useSimulatorRoot(const QString &root);
