#pragma once

#include <QString>

// The status words a script reads both from the application and from each job window: idle, a
// sheet showing, and the four words of a busy job.
namespace StatusWords {
inline const QString ready = QStringLiteral("ready");
inline const QString interacting = QStringLiteral("interacting");
inline const QString submitting = QStringLiteral("submitting");
inline const QString waiting = QStringLiteral("waiting");
inline const QString stapling = QStringLiteral("stapling");
inline const QString fetching = QStringLiteral("fetching");
} // namespace StatusWords
