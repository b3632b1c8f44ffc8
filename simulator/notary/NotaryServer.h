#pragma once

#include "AccountCheck.h"
#include "JudgingQueue.h"
#include "PresignedLogUrl.h"
#include "RequestStore.h"
#include "RestApi.h"
#include "ServiceError.h"
#include "UploadBucket.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The notary service's HTTP side on loopback: altool's uploads, status queries, history,
// providers, logs and tickets; beside them the REST API (RestApi.h) and its S3 side
// (UploadBucket.h), sharing the request store and the judge. The scenario is read afresh for
// every request, so a new one applies at once.
//
//   GET  /health                      {"status": "ok", "pid": P}
//   POST /uploads?primaryBundleId=&filename=   body: the file (raw, or multipart part "file")
//   GET  /requests/UUID               status of one request
//   GET  /history?page=N              the account's requests, newest first
//   GET  /providers                   the account's teams
//   GET  /logs/UUID.json              the log of a judged request (no credentials)
//   GET  /tickets/CDHASH              {"ticket": base64} for accepted code (no credentials)
//   POST /control/reset               forgets every request
// Credentials travel in X-Notary-Apple-ID, X-Notary-Password and X-Notary-Provider.
class NotaryServer final {
public:
    explicit NotaryServer(const QString &stateFolder);
    ~NotaryServer();

    bool start(QString *error); // loads the state and schedules requests still in progress
    int bindLoopback(int preferredPort); // preferredPort when free, else any; the port, or -1
    void serve(); // blocks until stop()
    void stop();

private:
    // Which of the scenario's failure switches a request obeys; being down stops every one.
    enum class Gate { DownOnly, Uploads, Queries };
    enum class Credentials { None, Account, AccountAndTeam };
    // A request that passed its checks, with the scenario read for it and the caller, if asked.
    struct Call {
        const httplib::Request &request;
        httplib::Response &response;
        Scenario scenario;
        Caller caller;
    };
    using Handler = void (NotaryServer::*)(const Call &call);
    struct Route {
        Gate gate;
        Credentials credentials;
        QueryKind query; // what failNextQueries' "request" names
        Handler handler;
        QString name; // what serviceFaults' "route" names
    };

    void route();
    void judge(const QString &uuid);
    // Runs handler once the request passes its gate and credentials; else answers the refusal.
    void admit(Route route, const httplib::Request &request, httplib::Response &response);
    bool refuses(const Route &route, const Scenario &scenario, httplib::Response &response) const;

    void upload(const Call &call);
    void info(const Call &call);
    void history(const Call &call);
    void providers(const Call &call);
    void log(const Call &call);
    // A ticket is found only once published: the scenario may hold it back for a while after
    // the verdict, or for its first look-ups.
    static bool isPublished(const QString &cdhash, const QByteArray &bytes, const Scenario &scenario);
    void ticket(const Call &call);

    QString logUrl(const QString &uuid) const;
    static qint64 nextPageValue(
        int page, bool morePages, const QList<RequestRecord> &items, const Scenario &scenario);

    ServiceContext context();

    QString m_stateFolder;
    RequestStore m_store;
    PresignedLogUrl m_logUrls;
    RestApi m_rest;
    UploadBucket m_bucket;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<JudgingQueue> m_queue;
    int m_port = -1;
    int m_listeningSocket = -1;
};
