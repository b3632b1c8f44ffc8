#pragma once

#include "job/NotaryClient.h"
#include "job/PollingRecord.h"

#include <QString>

#include <memory>

class JobContext;
class Operation;

// Waiting for the notary service's verdict on an upload: one-shot timers on the main thread, each
// starting one status query on the background pool, which waits again, retries after an error,
// gives up, reports a rejection, or summarises the service's remarks and hands over to stapling.
class NotaryPolling final {
public:
    // Retry intervals, in seconds.
    static constexpr double ordinaryRetryDelay = 15;
    static constexpr double early239RetryDelay = 30;
    static constexpr double late239RetryDelay = 60;
    // Ordinary query errors (an unreadable reply among them) retried over one submission; the
    // service's "not found yet" (altool's error 239) is counted on its own.
    static constexpr uint ordinaryRetryLimit = 3;
    // Error 239 answers before the retry interval grows.
    static constexpr uint early239Answers = 3;
    // Waits after network and server faults: doubling from the first, up to the last, each
    // spread by up to a fifth either way so that many jobs do not call back at the same moment.
    static constexpr double firstServiceFaultDelay = 15;
    static constexpr double longestServiceFaultDelay = 300;
    static constexpr double serviceFaultJitter = 0.2;

    // The wait after the given number of network or server faults (1 for the first), jitter being
    // a fraction in [-1, 1] of the spread.
    static double serviceFaultDelay(uint faults, double jitter);
    // The record's deadline for a wait that starts now on the job's clock.
    static std::chrono::steady_clock::time_point deadlineFromNow(const JobContext &job);

    // Any thread: the job's single timer; when it fires, one pass runs with the record.
    static void armPollingTimer(
        const std::shared_ptr<Operation> &operation, const PollingRecord &record, double delaySeconds);
    // Main thread, when the timer fires: the pass goes to the background pool.
    static void staplingTimerFired(const std::shared_ptr<Operation> &operation, const PollingRecord &record);
    // Background: one status query and what follows from its answer.
    static void continueStaplingWithInfo(
        const std::shared_ptr<Operation> &operation, const PollingRecord &record);

private:
    static void pollOrCancelWithInfo(
        const std::shared_ptr<Operation> &operation, const PollingRecord &record, double delaySeconds);
    static bool isServiceFault(const NotaryError &error);
    static void backOff(
        const std::shared_ptr<Operation> &operation, PollingRecord record, const NotaryError &error);
    static void stillProcessing(const std::shared_ptr<Operation> &operation, const PollingRecord &record);
    static void queryFailed(
        const std::shared_ptr<Operation> &operation, const PollingRecord &record, const NotaryError &error);
    static void retryAfter239(
        const std::shared_ptr<Operation> &operation, const PollingRecord &record, const QString &baseMessage);
    static void notarized(const std::shared_ptr<Operation> &operation, const PollingRecord &record,
        const SubmissionStatus &status);
    // The notary log as read (none when it could not be), after reporting its issues.
    static std::optional<QByteArray> reportIssues(
        Operation &operation, const PollingRecord &record, const SubmissionStatus &status);
    static void rejected(Operation &operation, const PollingRecord &record, const SubmissionStatus &status);
};
