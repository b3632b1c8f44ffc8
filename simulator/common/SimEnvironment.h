#pragma once

#include <QString>

// Where a simulator program finds its system root and its state.
namespace SimEnvironment {

// KESTRANE_SYSTEM_ROOT when set; otherwise the nearest folder above the running executable that
// holds "sim/kestrane-sim". Empty when neither gives a root.
QString root();

// KESTRANE_SIM_STATE when set, otherwise ROOT/sim/state. Created on first use; empty (and every
// path below empty) when there is no root.
QString stateFolder();

// STATE/scenario.json: the scenario in force (absent means the default scenario).
QString scenarioPath();

// STATE/service.json: {"port": N, "pid": P} of the running notary service.
QString serviceInfoPath();

// ROOT/sim/bin: the simulator's private programs (notary-service, make-sample, ...).
QString privateBinFolder();

// Adds one to the named counter in STATE/counters and answers the new value (1 for the first
// call). Safe against concurrent processes: the counter file is locked with flock. 0 when the
// state folder cannot be written.
int incrementCounter(const QString &name);

// Removes every counter: installing or resetting a scenario starts all counts again.
void clearCounters();

} // namespace SimEnvironment
