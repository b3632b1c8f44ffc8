#pragma once

#include <QString>

#include <chrono>

class Defaults;

// Settings of the waits and checks around a submission, beyond the registered application
// settings: each is read with its default when the user has not set it, and kept within a range
// that makes sense, so a stray value can neither spin the job nor park it for ever.
namespace TrustSettings {

// How many more times stapler runs after Apple answers that the ticket is not published yet
// (error 65, "Record not found"), and how many seconds apart.
inline const QString staplerRetryCount = QStringLiteral("staplerRetryCount");
inline const QString staplerRetryDelay = QStringLiteral("staplerRetryDelay");
// How long a job waits for Apple's verdict after the upload, in seconds, apart from the delay
// between two status queries.
inline const QString notarizationDeadline = QStringLiteral("notarizationDeadline");
// Warnings in the notary log fail the job as errors would.
inline const QString notaryWarningsFail = QStringLiteral("notaryWarningsFail");
// An archive already in progress or accepted at Apple may be uploaded again.
inline const QString allowDuplicateUploads = QStringLiteral("allowDuplicateUploads");

inline constexpr int defaultStaplerRetryCount = 5;
inline constexpr int maximumStaplerRetryCount = 100;
inline constexpr std::chrono::seconds defaultStaplerRetryDelay{30};
inline constexpr std::chrono::seconds minimumStaplerRetryDelay{1};
inline constexpr std::chrono::seconds maximumStaplerRetryDelay{3600};
inline constexpr std::chrono::seconds defaultNotarizationDeadline{2 * 60 * 60};
inline constexpr std::chrono::seconds minimumNotarizationDeadline{60};
inline constexpr std::chrono::seconds maximumNotarizationDeadline{7 * 24 * 60 * 60};

int staplerRetries(const Defaults &defaults);
std::chrono::seconds staplerRetryInterval(const Defaults &defaults);
std::chrono::seconds deadline(const Defaults &defaults);
bool warningsFail(const Defaults &defaults);
bool duplicatesAllowed(const Defaults &defaults);

} // namespace TrustSettings
