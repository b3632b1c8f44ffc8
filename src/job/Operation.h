#pragma once

#include "job/FailureTitles.h"
#include "job/GuardedValue.h"
#include "job/NotaryServices.h"
#include "platform/PropertyList.h"
#include "tasks/TavoTaskResponse.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class JobContext;
class ScriptCommand;

// What one run of a job does.
enum class OperationKind {
    Submit,
    StapleOnly,
    SignOnly,
    History,
    RequestInfo,
    Providers,
    CredentialsTest,
    StoreProfile
};

// The inputs of a run, copied from the window and the settings on the main thread when it starts,
// so background stages never read a field the user may be editing.
struct OperationInputs {
    QString appleID; // as typed
    QString keychainItem; // trimmed
    QString providerName; // as its workflow takes it
    QString identity;
    // The ticked boxes' entitlements, read on the main thread by workflows that sign; the extra
    // file is read into them in the background.
    std::optional<PropertyList> entitlements;
    bool skipEnclosures = false;
    QStringList skipPaths;
    bool loggingToFile = false;
    bool useDiskImage = false;
    bool useDropDMG = false;
    QString dropDMGConfig;
    double pollingDelay = 30; // seconds, clamped
    uint maxPageCount = 1;
    // The notary client of the run (never Automatic: resolved when the run began, and kept to its
    // end whatever fails), the API key it uses with the Notary API or notarytool, and notarytool's
    // keychain profile.
    NotaryService service = NotaryService::Altool;
    bool serviceChosenAutomatically = false;
    APIKeyCredentials apiKey;
    QString notarytoolProfile;
};

// One run of a job: a submission, a staple only, a sign only or a look-up. Made on the main thread
// by MainWinController::beginOperation(), it carries a token (the job's generation number), and
// every log line, status change, final message, timer and tool run of the run goes through it.
// Whatever arrives from an operation that is no longer the job's current one is dropped, so a
// cancelled run can never write into, answer for or end the run that followed it.
//
// An operation ends once (MainWinController::finishOperation or a final message). After that its
// late failures are dropped and its background work stops at its next cancel check.
class Operation final : public std::enable_shared_from_this<Operation> {
public:
    Operation(JobContext &job, OperationKind kind, quint64 token, OperationInputs inputs,
        std::shared_ptr<ScriptCommand> command);
    ~Operation();
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    JobContext &job() const { return m_job; }
    OperationKind kind() const { return m_kind; }
    quint64 token() const { return m_token; }
    // Main thread until the first background task starts; read-only afterwards.
    OperationInputs &inputs() { return m_inputs; }
    const OperationInputs &inputs() const { return m_inputs; }

    // Any thread.
    bool isCurrent() const;
    bool hasEnded() const { return m_ended; }
    // The user cancelled this run; chains stop at their next check.
    bool cancelPressed() const { return m_cancelPressed; }
    const std::atomic<bool> &cancelFlag() const { return m_cancelPressed; }
    // The run has gone on to stapling, which is never cancelled and which closing the window
    // lets finish: the ticket is Apple's already.
    bool isStapling() const { return m_stapling; }
    void markStapling() { m_stapling = true; }

    // --- log and status (any thread); dropped once the operation is no longer current ----------
    void logString(const QString &message);
    void logError(const QString &message);
    void logBoldString(const QString &message);
    void logToFile(const QString &message);
    // Dropped, as posts are, once the operation has ended: an ended run never changes the job.
    void changeStatus(const QString &word);
    // Runs fn on the main thread, unless the operation is no longer current or has ended when it
    // gets there.
    void postToMain(std::function<void()> fn);

    // --- tool runs (background) ---------------------------------------------------------------
    // On the job's runner, owned by the job. Refused with status 1001 once the run is cancelled.
    // The full record goes to the log file when detailed logging is on.
    TavoTaskResponse runTool(const QString &path, const QStringList &args);
    // altool at the job's altoolPath, on the job's runner / on its upload runner.
    TavoTaskResponse runAltool(const QStringList &args);
    TavoTaskResponse runUploadAltool(const QStringList &args);
    // On the job's upload runner.
    TavoTaskResponse runUploadTool(const QString &path, const QStringList &args);
    // On the job's runner, the tool reading input (a secret it asks for) on its standard input;
    // the input is never part of the record.
    TavoTaskResponse runToolWithInput(const QString &path, const QStringList &args, const QByteArray &input);

    // --- background work ------------------------------------------------------------------------
    // Runs task on the background pool with this operation; the job stays alive meanwhile.
    void runInBackground(std::function<void()> task);
    bool hasBackgroundWork() const { return m_backgroundTasks > 0; }

    // --- endings ------------------------------------------------------------------------------
    // Any thread: the failure becomes the job's final message on the main thread, unless the
    // operation is no longer current, has already ended, or was cancelled (then it is the cancel's
    // consequence: swallowed once).
    void dispatchFailure(const Failure &failure);
    // Any thread: arms the job's single polling timer on the main thread, unless by then the run
    // was cancelled, has ended, is no longer current or its window has gone.
    void armPollingTimer(double delaySeconds, std::function<void()> onFire);

    // Any thread: the notary submission this run waits for, once its id is known (empty before).
    QString submissionID() const { return m_submissionID.get(); }
    void setSubmissionID(const QString &id) { m_submissionID.set(id); }

    // --- for MainWinController ----------------------------------------------------------------
    std::shared_ptr<ScriptCommand> takeCommand() { return std::move(m_command); }
    const std::shared_ptr<ScriptCommand> &command() const { return m_command; }
    // Main thread: marks the run cancelled and ends its running tool on both runners; later tool
    // runs of it are refused.
    void cancel();
    void markEnded() { m_ended = true; }
    // Clears the cancel mark; true when it was set.
    bool consumeCancel() { return m_cancelPressed.exchange(false); }
    void setCancelPressed(bool on) { m_cancelPressed = on; }

private:
    TavoTaskResponse refused(const QString &path, const QStringList &args) const;
    void logRecord(const TavoTaskResponse &response);

    JobContext &m_job;
    const OperationKind m_kind;
    const quint64 m_token;
    OperationInputs m_inputs;
    std::shared_ptr<ScriptCommand> m_command;
    std::atomic<bool> m_cancelPressed{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_stapling{false};
    std::atomic<int> m_backgroundTasks{0};
    GuardedValue<QString> m_submissionID;
};
