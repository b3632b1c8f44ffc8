#pragma once

// Makes SIGTERM and SIGINT end the running QCoreApplication through its event loop, so a
// long-running simulator program cleans up (releases its bus names, flushes files) when ended.
// Call once, after the application object exists.
void quitOnTerminationSignals();
