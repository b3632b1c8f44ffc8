#pragma once

#include <QString>

// The status words a script reads both from the application and from each job window.
namespace StatusWords {
inline const QString ready = QStringLiteral("ready");
inline const QString interacting = QStringLiteral("interacting");
} // namespace StatusWords
