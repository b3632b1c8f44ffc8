#pragma once

#include "platform/Outcome.h"
#include "tasks/AltoolCommands.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

class Operation;

// The job's way to the notary service: every workflow that talks to Apple goes through this
// interface and gets values back, never a tool's raw text. Each client reads its own replies (the
// altool client in AltoolNotaryClient, the Notary REST API client in ApiNotaryClient) and words
// its own errors, so the workflows only choose what follows: wait, retry, give up, staple.

// --- credentials ---------------------------------------------------------------------------------

// An API key of App Store Connect: the private key is read from privateKeyPath at each use, or
// from the credential store under storedKeyName; it never travels in the value itself.
struct APIKeyCredentials {
    QString issuerID;
    QString keyID;
    QString privateKeyPath; // empty: storedKeyName names it
    QString storedKeyName;
};
// A profile stored by notarytool's store-credentials.
struct ProfileCredentials {
    QString profileName;
};
// Who a request is made for. No secret is ever part of it: AppleIDCredentials (altool's, in
// tasks/AltoolCommands.h) names a keychain item, an API key names a file or a stored key.
using NotaryCredentials = std::variant<AppleIDCredentials, APIKeyCredentials, ProfileCredentials>;

// --- errors --------------------------------------------------------------------------------------

struct NotaryError {
    enum class Kind {
        CredentialsRefused, // the account, password item or key was not accepted
        TeamNotConfigured, // the team may not notarize
        NotFoundYet, // the service does not know the id it just issued (altool's 239)
        RateLimited, // too many requests: wait retryAfter
        Network, // no connection, a time-out
        Server, // the service failed (5xx)
        UnreadableReply, // an answer came that could not be read
        EmptyReply, // an answer without anything in it
        Failed, // any other refusal of the request (a cancelled tool run among them)
    };
    Kind kind = Kind::Failed;
    // The text to log or show for the call that failed, in the client's own words (altool's are
    // the exact texts scripts know, such as "Error 239 fetching info: ...").
    QString message;
    // The client's own number for it: altool's exit status, the HTTP status of the REST API.
    qint64 code = 0;
    // What the tool or service said besides, as it said it (altool's standard error); may be empty.
    QString detail;
    std::optional<std::chrono::seconds> retryAfter; // RateLimited only
};

// A value, or the error that prevented it.
template <typename T> using NotaryResult = Outcome<T, NotaryError>;

// --- results -------------------------------------------------------------------------------------

struct UploadReceipt {
    QString submissionID; // altool's RequestUUID
    std::optional<QString> message; // the service's word on the upload, when it gave one
};

struct SubmissionStatus {
    enum class State { InProgress, Accepted, Invalid, Rejected };
    State state = State::InProgress;
    // The status as the client reports it, for the log (altool: its reply, as printed).
    QString text;
    std::optional<qint64> statusCode; // the service's, when it gave one
    QString statusMessage; // the service's, may be empty
    // Where the notary log is, for clients that are given an address (altool's LogFileURL).
    std::optional<QString> logAddress;

    bool isVerdict() const { return state != State::InProgress; }
};

struct HistoryEntry {
    QString submissionID;
    QString name; // may be empty
    QString createdDate; // as the service wrote it
    QString status; // as the service wrote it
};
struct HistoryPage {
    // The page as the client shows it (altool: its output, text or XML as asked).
    QString text;
    QList<HistoryEntry> entries; // newest first; altool fills it for XML pages only
    std::optional<qint64> nextPage; // absent on the last page
};
using HistoryFormat = AltoolCommands::HistoryFormat;

struct Provider {
    QString shortName;
    QString name;
    QString teamID;
    // "%@ (Name: %@, Team ID: %@)"
    QString title() const
    {
        return QStringLiteral("%1 (Name: %2, Team ID: %3)").arg(shortName, name, teamID);
    }
};
// Why a client offers no teams to choose from (with an API key, the team comes from the key).
struct ProvidersUnavailable {
    QString title; // what "Choose..." shows instead of the chooser
    QString text;
    QString helpText; // what the provider field's help says, without its Choose button
};

// --- the client ----------------------------------------------------------------------------------

class NotaryClient {
public:
    virtual ~NotaryClient() = default;

    // Every request runs on the operation's background thread and blocks it. It is refused once
    // the operation is cancelled (then a Failed error), and what it exchanged is recorded in the
    // log file when detailed logging is on.

    // Whether the credentials are accepted; the error's message is what the user is told.
    virtual std::optional<NotaryError> checkCredentials(
        Operation &operation, const NotaryCredentials &credentials) = 0;
    // Sends the file; on the job's upload runner where the client runs a tool.
    virtual NotaryResult<UploadReceipt> upload(Operation &operation, const QString &file,
        const QString &primaryBundleID, const NotaryCredentials &credentials) = 0;
    virtual NotaryResult<SubmissionStatus> status(
        Operation &operation, const QString &submissionID, const NotaryCredentials &credentials) = 0;
    // The notary log (JSON) of a finished submission. nullopt: there is none to read (the status
    // named no log); an error: it could not be read, and the message says why.
    virtual NotaryResult<std::optional<QByteArray>> notaryLog(Operation &operation,
        const SubmissionStatus &status, const QString &submissionID,
        const NotaryCredentials &credentials) = 0;
    virtual NotaryResult<HistoryPage> history(
        Operation &operation, qint64 page, const NotaryCredentials &credentials, HistoryFormat format) = 0;

    // The client's name as the ledger and the log give it ("altool", "api", "notarytool").
    virtual QString clientName() const { return QString(); }

    // Whether the account's teams can be listed; when not, what the chooser shows (the team comes
    // from the credentials then). Any thread.
    virtual std::optional<ProvidersUnavailable> providersUnavailable() const = 0;
    virtual NotaryResult<QList<Provider>> providers(
        Operation &operation, const NotaryCredentials &credentials) = 0;
};
