/*
 * Serves a simulated notary service over HTTP on the loopback interface: clients upload a file,
 * ask for its status or their history, then fetch the log and ticket. Requests to the service's
 * own routes pass through admit, which applies the scenario's failures and checks credentials
 * before calling a handler. Uploads go into the store and then the judging queue, whose worker
 * threads write the verdicts back to that store for later queries to read. Call start, then
 * bindLoopback, then serve, which blocks until stop is called from elsewhere.
 */
#include "NotaryServer.h"

#include "AccountCheck.h"
#include "HttpReplies.h"
#include "LogDocument.h"
#include "ServiceFaults.h"
#include "Signature.h"
#include "SimEnvironment.h"
#include "TestApiKey.h"
#include "UploadJudge.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

using HttpReplies::header;
using HttpReplies::note;
using HttpReplies::sendJson;

namespace {

const char *const loopbackHost = "127.0.0.1";
const int judgingWorkers = 4;
const int connectionThreads = 32;
// cpp-httplib listens with a backlog of 5: twenty clients connecting at once overflow it, and every
// dropped connection waits a second for its retry, which the real service never makes anyone do.
const int listenBacklog = 128;
const int httpBadRequest = 400;
const int httpNotFound = 404;
const int httpUnavailable = 503;
const int httpInternalError = 500;
const int unknownRequestStatus = 239;
const int unknownRequestCode = 1519;
const int millisecondsPerSecond = 1000;
const int unsupportedFileCode = -18000;
const QString unsupportedFileMessage =
    QStringLiteral("The file \u201c%1\u201d cannot be notarized: only zip "
                   "archives, disk images and flat installer packages are accepted.");

// The HTTP status and the body's exitStatus are independent numbers: an unknown request goes out
// as HTTP 404 with exitStatus 239 in the JSON.
void sendError(httplib::Response &response, const ServiceError &error)
{
    sendJson(response,
        QJsonObject{{"exitStatus", error.exitStatus}, {"code", error.code}, {"message", error.message}},
        error.httpStatus);
}

// A parameter that is absent reads as an empty string, so the handlers treat missing and empty
// alike.
QString parameter(const httplib::Request &request, const char *name)
{
    return QString::fromStdString(request.get_param_value(name));
}

// Checks the request's credentials; on failure the response already holds the refusal.
std::optional<Caller> authorise(
    const Scenario &scenario, const httplib::Request &request, httplib::Response &response, bool needsTeam)
{
    std::variant<Caller, ServiceError> caller = checkAccount(scenario, header(request, "X-Notary-Apple-ID"),
        header(request, "X-Notary-Password"), header(request, "X-Notary-Provider"), needsTeam);
    if (const ServiceError *error = std::get_if<ServiceError>(&caller)) {
        sendError(response, *error);
        return std::nullopt;
    }
    return std::get<Caller>(caller);
}

// Used for a uuid that does not exist, one that belongs to another account and one the scenario
// hides for a while, so the caller cannot tell these cases apart.
ServiceError unknownRequest()
{
    return {httpNotFound, unknownRequestStatus, unknownRequestCode,
        QStringLiteral("Could not find the RequestUUID.")};
}

QString isoDate(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject historyItem(const RequestRecord &record)
{
    // "Name" is for notarytool, which lists the file's name; altool prints none of it.
    QJsonObject item{{"Date", isoDate(record.uploadDate)}, {"Name", record.filename},
        {"RequestUUID", record.uuid}, {"Status", record.statusWord()}};
    // A request still waiting for its verdict has neither key, so readers must test for their
    // presence.
    if (record.isJudged()) {
        item.insert(QStringLiteral("Status Code"), record.statusCode());
        item.insert(QStringLiteral("Status Message"), record.statusMessage());
    }
    return item;
}

QJsonObject providerJson(const Provider &team)
{
    return QJsonObject{{"ProviderName", team.providerName}, {"ProviderShortname", team.providerShortname},
        {"PublicID", team.publicID}, {"WWDRTeamID", team.wwdrTeamID}};
}

// Accepts both upload styles: a multipart form with a part named "file", or the bare bytes as the
// request body.
QByteArray uploadedBytes(const httplib::Request &request)
{
    if (request.is_multipart_form_data() && request.has_file("file"))
        return QByteArray::fromStdString(request.get_file_value("file").content);
    return QByteArray::fromStdString(request.body);
}

// The fraction of a second counts down to whole milliseconds: 2.5 becomes 2500 ms, and anything
// finer is cut off.
QDateTime dueAfter(const QDateTime &start, double delaySeconds)
{
    return start.addMSecs(qint64(delaySeconds * millisecondsPerSecond));
}

} // namespace

// context() uses m_stateFolder, m_store and m_logUrls, so they must be declared before m_rest and
// m_bucket: members are initialised in the order of their declaration, not of this list.
NotaryServer::NotaryServer(const QString &stateFolder)
    : m_stateFolder(stateFolder)
    , m_store(stateFolder)
    , m_logUrls(stateFolder)
    , m_rest(context())
    , m_bucket(context())
    , m_server(std::make_unique<httplib::Server>())
{
}

// Runs during construction, when there is neither a queue nor a port. The two lambdas therefore
// capture this and read m_queue and m_port only when called, which must not happen before start
// and bindLoopback have set them.
ServiceContext NotaryServer::context()
{
    return ServiceContext{m_stateFolder, TestApiKey::folder(SimEnvironment::root()), m_store, m_logUrls,
        [this](const QString &uuid, double delaySeconds) {
            // The delay counts from the moment of this call, whereas upload and start count from
            // the recorded upload date.
            m_queue->schedule(uuid, dueAfter(QDateTime::currentDateTimeUtc(), delaySeconds));
        },
        [this] { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }};
}

// Workers call judge, which uses m_store, so they must have finished before the members go. The
// queue is null when start was not called or could not load the store.
NotaryServer::~NotaryServer()
{
    if (m_queue)
        m_queue->stop();
}

// On false there is no queue and no route is registered, so the server must not go on to serve.
// Warnings from loading are only logged.
bool NotaryServer::start(QString *error)
{
    QStringList warnings;
    if (!m_store.load(&warnings, error))
        return false;
    for (const QString &warning : warnings)
        note(warning);
    // judge runs on the queue's threads, at the same time as request handlers and other
    // judgements.
    m_queue = std::make_unique<JudgingQueue>([this](const QString &uuid) { judge(uuid); }, judgingWorkers);
    const Scenario scenario = Scenario::current();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Takes up requests left unjudged by an earlier run, keeping their original due time if it is
    // still ahead. With a delay of 60 s and an upload at 12:00:00, a restart at 12:00:20 judges at
    // 12:01:00, and a restart at 12:05:00 judges at once.
    for (const RequestRecord &record : m_store.pending())
        m_queue->schedule(
            record.uuid, std::max(now, dueAfter(record.uploadDate, scenario.judgingDelaySeconds)));
    route();
    return true;
}

// Falls back to a free port chosen by the system when preferredPort is 0 or cannot be bound, so
// callers must use the port returned; a value that is not positive means failure. It needs start
// first, because the callback set in route supplies the socket whose backlog is raised here.
int NotaryServer::bindLoopback(int preferredPort)
{
    if (preferredPort > 0 && m_server->bind_to_port(loopbackHost, preferredPort))
        m_port = preferredPort;
    else
        m_port = m_server->bind_to_any_port(loopbackHost);
    // Listening again on a listening socket only changes its backlog.
    if (m_port > 0 && m_listeningSocket >= 0)
        ::listen(m_listeningSocket, listenBacklog);
    return m_port;
}

void NotaryServer::serve()
{
    m_server->listen_after_bind();
}

// Stalls are ended before the server stops because serve returns only when the connection threads
// are done, and a handler still held up would keep it waiting.
void NotaryServer::stop()
{
    ServiceFaults::endStalls();
    m_server->stop();
}

// Must run before the socket is bound and listening begins, as the server uses the socket callback
// and the thread pool factory at those points. The server owns the pool the factory returns.
void NotaryServer::route()
{
    // Enough threads that many uploads in flight do not hold up status queries.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(connectionThreads); };
    // Called for the listening socket before it is bound; the last one is the one that was bound.
    m_server->set_socket_options([this](socket_t socket) {
        // Setting a callback replaces the library's own, so its default options have to be applied
        // here explicitly.
        httplib::default_socket_options(socket);
        m_listeningSocket = socket;
    });
    // Does not go through admit, so it answers even while the scenario declares the service down
    // or is malformed.
    m_server->Get("/health", [](const httplib::Request &, httplib::Response &response) {
        sendJson(response, QJsonObject{{"status", "ok"}, {"pid", qint64(getpid())}});
    });
    // Wraps a route in a handler that holds its own copy of it, so the temporaries passed below
    // may go once registration is over.
    const auto admitted = [this](Route route) {
        return [this, route](const httplib::Request &request, httplib::Response &response) {
            admit(route, request, response);
        };
    };
    m_server->Post("/uploads",
        admitted({Gate::Uploads, Credentials::AccountAndTeam, QueryKind::Any, &NotaryServer::upload,
            QStringLiteral("upload")}));
    // The parenthesised group is one path segment without slashes; the handler reads it as
    // matches[1].
    m_server->Get(R"(/requests/([^/]+))",
        admitted({Gate::Queries, Credentials::AccountAndTeam, QueryKind::Info, &NotaryServer::info,
            QStringLiteral("info")}));
    m_server->Get("/history",
        admitted({Gate::Queries, Credentials::AccountAndTeam, QueryKind::History, &NotaryServer::history,
            QStringLiteral("history")}));
    m_server->Get("/providers",
        admitted({Gate::Queries, Credentials::Account, QueryKind::Providers, &NotaryServer::providers,
            QStringLiteral("providers")}));
    // Needs no credentials, since the log is fetched by a bare link. DownOnly keeps it out of the
    // failing-queries count.
    m_server->Get(R"(/logs/([^/]+)\.json)",
        admitted(
            {Gate::DownOnly, Credentials::None, QueryKind::Any, &NotaryServer::log, QStringLiteral("log")}));
    m_server->Get(R"(/tickets/([^/]+))",
        admitted({Gate::DownOnly, Credentials::None, QueryKind::Any, &NotaryServer::ticket,
            QStringLiteral("ticket")}));
    m_rest.route(*m_server);
    m_bucket.route(*m_server);
    // Also bypasses admit. The queue is not emptied: when a cleared uuid falls due, judge finds no
    // record and returns.
    m_server->Post("/control/reset", [this](const httplib::Request &, httplib::Response &response) {
        m_store.clear();
        note(QStringLiteral("state reset"));
        sendJson(response, QJsonObject{{"status", "ok"}});
    });
}

void NotaryServer::judge(const QString &uuid)
{
    const std::optional<RequestRecord> record = m_store.find(uuid);
    // The record may have been cleared since it was scheduled, and a uuid scheduled again after
    // its verdict must keep that verdict.
    if (!record || record->isJudged())
        return;
    // Read at judging time, so a scenario installed between upload and due time decides the
    // verdict.
    const Scenario scenario = Scenario::current();
    // The scratch folder carries the uuid so that judgements running side by side do not share
    // one.
    const JudgedUpload judged = judgeUpload(
        *record, m_store.uploadPath(*record), m_stateFolder + QStringLiteral("/scratch/") + uuid, scenario);
    QString error;
    if (m_store.finish(uuid, judged.status, judged.log, judged.ticket, judged.cdhashes, &error))
        note(QStringLiteral("judged %1: %2")
                 .arg(uuid,
                     judged.status == RequestRecord::Status::Accepted ? QStringLiteral("accepted")
                                                                      : QStringLiteral("invalid")));
    else
        note(QStringLiteral("could not record the verdict on %1: %2").arg(uuid, error));
}

// The first check to answer ends the request. Failures of the service come before credentials, so
// a service that is down answers 503 even to a wrong password, and a query with bad credentials
// still uses up one of the failing queries.
void NotaryServer::admit(Route route, const httplib::Request &request, httplib::Response &response)
{
    const Result<Scenario> scenario = Scenario::inForce();
    if (!scenario) {
        sendError(response, {httpInternalError, 1, 0, Scenario::unusable(scenario.error())});
        return;
    }
    if (ServiceFaults::strike(route.name, scenario.value(), response))
        return;
    Call call{request, response, scenario.value(), {}};
    if (refuses(route, call.scenario, response))
        return;
    const Credentials credentials = route.credentials;
    // Without credentials call.caller stays empty; the log and ticket handlers do not read it.
    if (credentials != Credentials::None) {
        const std::optional<Caller> caller =
            authorise(call.scenario, request, response, credentials == Credentials::AccountAndTeam);
        if (!caller)
            return;
        call.caller = *caller;
    }
    (this->*route.handler)(call);
}

// The switches that make the service fail: down, refusing uploads, or the next queries failing.
bool NotaryServer::refuses(const Route &route, const Scenario &scenario, httplib::Response &response) const
{
    const Gate gate = route.gate;
    if (scenario.serviceDown) {
        sendError(response, {httpUnavailable, 1, 0, QStringLiteral("The service is down.")});
        return true;
    }
    if (gate == Gate::Uploads && scenario.refuseUploads) {
        sendError(
            response, {httpBadRequest, 1, scenario.refuseUploads->code, scenario.refuseUploads->message});
        return true;
    }
    // Uploads and DownOnly routes leave here, before the counter, so they neither fail nor use up
    // a failure.
    if (gate != Gate::Queries || scenario.failNextQueriesCount <= 0)
        return false;
    // Checked before counting, so queries of another kind do not consume the failures meant for
    // this one.
    if (scenario.failNextQueriesKind != QueryKind::Any && scenario.failNextQueriesKind != route.query)
        return false;
    // With a count of 2, counter values 1 and 2 are refused and 3 goes through.
    if (SimEnvironment::incrementCounter(QStringLiteral("service-queries")) > scenario.failNextQueriesCount)
        return false;
    const QString message = scenario.failNextQueriesMessage.isEmpty()
        ? QStringLiteral("The notary service could not process the request. Try again later.")
        : scenario.failNextQueriesMessage;
    sendError(response, {httpInternalError, scenario.failNextQueriesStatus, 0, message});
    return true;
}

void NotaryServer::upload(const Call &call)
{
    const QByteArray bytes = uploadedBytes(call.request);
    RequestRecord draft;
    draft.appleID = call.caller.account.appleID;
    draft.teamID = call.caller.team.wwdrTeamID;
    draft.filename = parameter(call.request, "filename");
    draft.primaryBundleId = parameter(call.request, "primaryBundleId");
    draft.uploadDate = QDateTime::currentDateTimeUtc();
    // Both this check and the next come before the store is touched, so a refused upload leaves no
    // record.
    if (bytes.isEmpty() || draft.primaryBundleId.isEmpty()) {
        sendError(call.response,
            {httpBadRequest, 1, 0,
                bytes.isEmpty() ? QStringLiteral("The uploaded file is empty.")
                                : QStringLiteral("A primary bundle identifier is required.")});
        return;
    }
    // Judges the bytes alone; the file name appears only in the message.
    if (!isSubmittableUpload(bytes)) {
        sendError(call.response,
            {httpBadRequest, 1, unsupportedFileCode, unsupportedFileMessage.arg(draft.filename)});
        return;
    }
    QString error;
    const std::optional<RequestRecord> record = m_store.addUpload(draft, bytes, &error);
    if (!record) {
        sendError(call.response, {httpInternalError, 1, 0, error});
        return;
    }
    // Scheduled only once the record is stored, because judge looks it up by uuid. Counting from
    // uploadDate matches what start does after a restart.
    m_queue->schedule(record->uuid, dueAfter(record->uploadDate, call.scenario.judgingDelaySeconds));
    note(QStringLiteral("upload %1: %2 (%3 bytes)").arg(record->uuid, record->filename).arg(bytes.size()));
    sendJson(call.response, QJsonObject{{"RequestUUID", record->uuid}});
}

void NotaryServer::info(const Call &call)
{
    const QString uuid = QString::fromStdString(call.request.matches[1]);
    std::optional<RequestRecord> record = m_store.find(uuid);
    // Apple IDs compare without regard to case. Teams are not compared, so an account sees its
    // request whichever of its teams it names.
    if (!record || record->appleID.compare(call.caller.account.appleID, Qt::CaseInsensitive) != 0) {
        sendError(call.response, unknownRequest());
        return;
    }
    // Counted since the scenario was installed: installing one clears the counters.
    if (call.scenario.infoStatus239Count > 0
        && SimEnvironment::incrementCounter(QStringLiteral("info-") + uuid)
            <= call.scenario.infoStatus239Count) {
        // Counted for each uuid separately: with infoStatus239Count at 2, the first two lookups
        // end here and the third gets the real status.
        sendError(call.response, unknownRequest());
        return;
    }
    QJsonObject body = historyItem(*record);
    // Unlike the status code, this key is present from the start, as null until the verdict.
    body.insert(
        QStringLiteral("LogFileURL"), record->isJudged() ? QJsonValue(logUrl(uuid)) : QJsonValue::Null);
    sendJson(call.response, body);
}

// Like the real service, a last page points past its oldest item, never to page + 1 (unless the
// scenario makes it point to an empty page that follows).
qint64 NotaryServer::nextPageValue(
    int page, bool morePages, const QList<RequestRecord> &items, const Scenario &scenario)
{
    if (!morePages) {
        if (items.isEmpty())
            return 0;
        // The date in milliseconds is normally too large for an int, so history would refuse it as
        // a page number; clients have to stop by comparing with last-page.
        return scenario.historyEmptyLastPage ? page + 1 : items.last().uploadDate.toMSecsSinceEpoch();
    }
    // From page 3, Repeat answers 3, Skip answers 5 and Normal answers 4.
    switch (scenario.historyPaging) {
    case HistoryPaging::Repeat:
        return page;
    case HistoryPaging::Skip:
        return page + 2;
    case HistoryPaging::Normal:
        break;
    }
    return page + 1;
}

void NotaryServer::history(const Call &call)
{
    bool isNumber = false;
    // A missing page parameter fails the conversion too and is refused like a negative one.
    const int page = parameter(call.request, "page").toInt(&isNumber);
    if (!isNumber || page < 0) {
        sendError(
            call.response, {httpBadRequest, 1, 0, QStringLiteral("The page number must be 0 or more.")});
        return;
    }
    const QList<RequestRecord> all =
        call.scenario.historyEmpty ? QList<RequestRecord>() : m_store.historyOf(call.caller.account.appleID);
    // Must be above zero: the last page is found by dividing by it.
    const qsizetype size = call.scenario.historyPageSize;
    // Widened before multiplying, so that a large page number does not overflow int.
    const qsizetype first = qsizetype(page) * size;
    // With 25 records and a size of 10, page 2 starts at 20 and holds five items, while page 3
    // starts at 30 and is an empty list, not an error.
    const QList<RequestRecord> items = first < all.size() ? all.mid(first, size) : QList<RequestRecord>();
    QJsonArray array;
    for (const RequestRecord &record : items)
        array.append(historyItem(record));
    const qint64 nextPage = nextPageValue(page, first + size < all.size(), items, call.scenario);
    // Subtracting one keeps a full last page from adding an empty one: 25 records of size 10 give
    // 2, and 20 records give 1.
    const qint64 lastPage = all.isEmpty() ? 0 : (all.size() - 1) / size;
    sendJson(call.response,
        QJsonObject{{"items", array}, {"first-page", 0}, {"last-page", lastPage}, {"next-page", nextPage}});
}

// Its route asks for the account only, so someone with several teams can list them before having
// to name one.
void NotaryServer::providers(const Call &call)
{
    QJsonArray array;
    for (const Provider &team : call.caller.account.teams)
        array.append(providerJson(team));
    sendJson(call.response, QJsonObject{{"providers", array}});
}

void NotaryServer::log(const Call &call)
{
    sendLogDocument(m_store, QString::fromStdString(call.request.matches[1]), call.scenario, call.response);
}

bool NotaryServer::isPublished(const QString &cdhash, const QByteArray &bytes, const Scenario &scenario)
{
    // A ticket that cannot be parsed has no issue time, so the publishing delay is skipped and
    // only the missing lookups apply.
    const Result<Signature::Ticket> ticket = Signature::Ticket::fromBytes(bytes);
    const qint64 delayMs = qint64(scenario.ticketPublishDelaySeconds * 1000);
    if (ticket && ticket->issued.msecsTo(QDateTime::currentDateTimeUtc()) < delayMs)
        return false;
    // Reached only after the delay has passed, so lookups made during it do not count towards the
    // missing ones.
    if (scenario.ticketMissingLookups > 0
        && SimEnvironment::incrementCounter(QStringLiteral("ticket-lookup-") + cdhash)
            <= scenario.ticketMissingLookups)
        return false;
    return true;
}

void NotaryServer::ticket(const Call &call)
{
    const QString cdhash = QString::fromStdString(call.request.matches[1]);
    std::optional<QByteArray> bytes = m_store.ticket(cdhash);
    // A ticket held back gets the same 404 as one that does not exist.
    if (bytes && !isPublished(cdhash, *bytes, call.scenario))
        bytes.reset();
    if (!bytes) {
        sendError(call.response, {httpNotFound, 1, 0, QStringLiteral("Record not found")});
        return;
    }
    sendJson(call.response, QJsonObject{{"ticket", QString::fromLatin1(bytes->toBase64())}});
}

// Must match the /logs route, and is right only after bindLoopback has set the port.
QString NotaryServer::logUrl(const QString &uuid) const
{
    return QStringLiteral("http://%1:%2/logs/%3.json").arg(QLatin1String(loopbackHost)).arg(m_port).arg(uuid);
}
