#pragma once

#include <QStringList>

// The hdiutil verbs; each gets the arguments after the verb and answers the exit status.
int runCreate(const QStringList &arguments);
int runAttach(const QStringList &arguments);
int runDetach(const QStringList &arguments);

// Prints "hdiutil: VERB failed - REASON" on standard error and answers the failure status.
int verbFailed(const QString &verb, const QString &reason);
