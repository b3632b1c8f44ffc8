#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A certificate with its private key in the simulated keychain.
struct KeychainIdentity {
    QString commonName; // "Developer ID Application: Jane Doe (AB12CD34EF)"
    QString sha1; // 40 upper-case hex digits
    QString team; // "AB12CD34EF"
    bool valid = true; // invalid identities are not listed by find-identity -v and cannot sign
};

// A generic password item: what "-p @keychain:NAME" reads.
struct PasswordItem {
    QString name;
    QString account; // the Apple ID
    QString password;
};

// One development team of an account, as --list-providers reports it.
struct Provider {
    QString providerName;
    QString providerShortname;
    QString publicID;
    QString wwdrTeamID;
};

// An Apple ID known to the notary service, with the app-specific password it accepts.
struct Account {
    QString appleID;
    QString password;
    QList<Provider> teams;
};

// An App Store Connect API key the service knows: its public half is ROOT/sim/keys/AuthKey_KEYID.pub.
struct ApiKey {
    QString keyID;
    QString issuerID;
    QString team; // the WWDR team the key's submissions belong to
    bool revoked = false;
};

// A rule that makes a simulated tool fail: for calls whose path matches pathPattern (a wildcard
// pattern over the whole path; empty matches every call) and, when call is set, only for the
// call with that number (1 = the tool's first call since the scenario was installed). The tool
// prints its texts and then exits with status, or, when signal is set, ends by that signal.
struct ToolFailure {
    QString tool;
    QString pathPattern;
    int call = 0;
    int status = 1;
    QString standardError;
    QString standardOutput;
    int signal = 0;
};

// A rule that holds a simulated tool before its work until a file appears: for the calls it
// matches (as a ToolFailure matches them), the tool writes releaseFile + ".held" (its pid) and
// waits until releaseFile exists, so a test can act while the tool is known to be running.
struct ToolHold {
    QString tool;
    QString pathPattern;
    int call = 0;
    QString releaseFile;
};

// A fault of one of altool's routes of the notary service: the first count requests of the route
// after the scenario is installed answer status (a 5xx), close the connection without an answer,
// or stall (read nothing back for stallSeconds, then close).
struct ServiceFault {
    enum class Kind { Status, Close, Stall };
    QString route; // "upload", "info", "history", "providers", "log", "ticket"
    int count = 1;
    Kind kind = Kind::Status;
    int status = 502;
    double stallSeconds = 60;
};

// A burst of failed answers on one route of the REST API or its S3 side: the first count
// requests of the route after the scenario is installed answer status (429 with Retry-After
// when retryAfterSeconds is set).
struct RestFault {
    QString route; // "create", "submission", "logs", "list", "upload"
    int count = 1;
    int status = 503;
    std::optional<int> retryAfterSeconds;
};

// The query kinds failNextQueries can be limited to.
enum class QueryKind { Any, Info, History, Providers };

// A product error: the "code" and "message" altool reports in product-errors.
struct ProductError {
    int code = 0;
    QString message;
};

// What DropDMG's CreateFrom answers: the image made, or a path that is not a file.
enum class DropDMGResult { Image, MissingPath, Folder };

// The "issues" of an accepted log: as judged (null without findings), [] or warnings only.
enum class AcceptedLogIssues { AsJudged, Empty, Warnings };

// What an accepted log misstates: nothing, the uploaded file's sha256, or one slice's cdhash.
enum class LogMismatch { None, Sha256, Cdhash };

// Where the simulated notarytool prints a line that is not JSON around its JSON reply.
enum class StrayLine { None, Before, After };

// The next-page value of a history page followed by another: page + 1, the same page, page + 2.
enum class HistoryPaging { Normal, Repeat, Skip };

// The typed view of STATE/scenario.json. Every key is optional; a key that is present replaces
// the default scenario's value for that key.
class Scenario final {
public:
    enum class Verdict { Judge, Accepted, Invalid };

    // The default scenario: Jane Doe's identities and password item, one team, 2 s judging.
    static Scenario defaults();
    static Result<Scenario> fromJson(const QByteArray &json);
    // A missing file gives the default scenario; an unreadable or malformed one an error.
    static Result<Scenario> load(const QString &path);
    // The scenario in force (STATE/scenario.json); an unreadable or malformed file is an error
    // that names the file and the problem.
    static Result<Scenario> inForce();
    // The scenario in force, the default one when it cannot be read: for programs that have
    // already refused to run under a malformed scenario (see ToolConsole::begin).
    static Scenario current();

    // "the simulator's scenario cannot be used: PROBLEM": how every program refuses to run under
    // a scenario that inForce() could not give.
    static QString unusable(const QString &problem);

    // The tools that toolFailures and toolDelays may name.
    static const QStringList &toolNames();

    // The routes of altool's side of the service that serviceFaults may name.
    static const QStringList &serviceRoutes();

    // Counts a call of the tool (see SimEnvironment::incrementCounter): its number, 1 for the
    // first since the scenario was installed.
    static int countCall(const QString &tool);
    // The failure rule and the hold that apply to that call of the tool, if any.
    std::optional<ToolFailure> failureFor(const QString &tool, const QString &path, int call) const;
    std::optional<ToolHold> holdFor(const QString &tool, const QString &path, int call) const;

    QList<KeychainIdentity> identities;
    QList<PasswordItem> passwords;
    QList<Account> accounts;
    QList<ApiKey> apiKeys;
    double uploadCredentialsLifetimeSeconds = 12 * 60 * 60; // the S3 credentials of a submission
    double logUrlLifetimeSeconds = 60 * 60; // a presigned developerLogUrl
    int altoolMajorVersion = 4;
    double judgingDelaySeconds = 2;
    int historyPageSize = 10; // submissions per --notarization-history page
    Verdict forcedVerdict = Verdict::Judge;
    int infoStatus239Count = 0; // info queries of each request answered with status 239 first
    int failNextQueriesCount = 0; // queries (info, history, providers) failed after installing
    int failNextQueriesStatus = 1;
    QString failNextQueriesMessage;
    QueryKind failNextQueriesKind = QueryKind::Any;
    std::optional<ProductError> refuseUploads;
    bool serviceDown = false;
    QList<ToolFailure> toolFailures;
    QHash<QString, double> toolDelays; // seconds a tool sleeps before doing its work
    QList<ToolHold> toolHolds;
    QList<ServiceFault> serviceFaults;
    double dropdmgNamesDelaySeconds = 0;
    double dropdmgCreateDelaySeconds = 0;
    bool dropdmgFailCreate = false;
    DropDMGResult dropdmgCreateResult = DropDMGResult::Image;
    AcceptedLogIssues acceptedLogIssues = AcceptedLogIssues::AsJudged;
    int logFetchStatus = 200; // 404 or 500: LogFileURL answers that HTTP status
    double logFetchDelaySeconds = 0; // LogFileURL answers only after this long
    bool staplerStaplesNothing = false; // `stapler staple` reports success without stapling
    LogMismatch logMismatch = LogMismatch::None;
    // A ticket is published this long after its verdict; until then look-ups find no record.
    double ticketPublishDelaySeconds = 0;
    // The first N look-ups of each ticket find no record (counted since the scenario was installed).
    int ticketMissingLookups = 0;
    HistoryPaging historyPaging = HistoryPaging::Normal;
    StrayLine notarytoolStrayLine = StrayLine::None;
    bool historyEmpty = false; // the account lists no submissions at all
    bool historyEmptyLastPage = false; // the last page points to page + 1, which says "No items found."
    QList<RestFault> restFaults;
    std::optional<double> tokenMaxAgeSeconds; // tokens issued longer ago are refused (401)
    int freshSubmission404Count = 0; // status queries of each submission answered 404 first
    std::optional<qint64> uploadStallAfterBytes; // the first uploadStallCount uploads stop reading there
    int uploadStallCount = 1;
    bool neverJudge = false; // submissions stay In Progress
    bool teamNotConfigured = false; // every verdict: Rejected, status code 7000, no issues
};
