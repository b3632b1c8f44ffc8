#pragma once

#include <QStringList>

// The processes whose parent is this process, each as "PID NAME STATE" (a zombie, state Z, is a
// child that nobody reaped). Read from /proc, so it sees what QProcess and the runner do not track.
QStringList childProcesses();
