#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Who talks to the notary service: the Apple ID, the app-specific password read from the
// keychain, and the provider short name (empty when none was given).
struct NotaryCredentials {
    QString appleID;
    QString password;
    QString provider;
};

// Why a request to the service failed.
struct NotaryFailure {
    enum class Kind {
        Network, // no service, or the service is down: altool's network error
        NotFound, // unknown request UUID, log or ticket
        Service // the service refused: authentication, provider, product errors, forced failures
    };
    Kind kind = Kind::Service;
    int exitStatus = 1; // the status altool exits with
    int code = 0; // product-error code
    QString message;
};

// The answer of one request: the service's JSON body, or the failure.
struct NotaryReply {
    std::optional<NotaryFailure> failure;
    QJsonObject body;
    bool ok() const { return !failure.has_value(); }
};

// The HTTP client of the simulated notary service on loopback.
class NotaryClient final {
public:
    explicit NotaryClient(int port);
    // The client of the service recorded in STATE/service.json; with no record every request
    // fails with a network error.
    static NotaryClient fromState();

    bool isHealthy() const;

    // body: {"RequestUUID": "..."}
    NotaryReply upload(
        const NotaryCredentials &credentials, const QString &filePath, const QString &primaryBundleId) const;
    // body: {"RequestUUID", "Date", "Status", "LogFileURL", "Status Code", "Status Message"};
    // the last two only once judged. Exit status 239 while the service does not know the UUID.
    NotaryReply info(const NotaryCredentials &credentials, const QString &requestUUID) const;
    // body: {"items": [{"Date", "RequestUUID", "Status", "Status Code", "Status Message"}],
    //        "first-page", "last-page", "next-page"}
    NotaryReply history(const NotaryCredentials &credentials, int page) const;
    // body: {"providers": [{"ProviderName", "ProviderShortname", "PublicID", "WWDRTeamID"}]}
    NotaryReply providers(const NotaryCredentials &credentials) const;

    // The JSON log document served at a LogFileURL.
    NotaryReply log(const QString &requestUUID) const;
    // The ticket issued for accepted code with this cdhash (lower-case hex): the ticket bytes,
    // base64 in body["ticket"]; NotFound when the service issued none.
    NotaryReply ticket(const QString &cdhash) const;

    // http://127.0.0.1:PORT
    QString baseUrl() const;

private:
    int m_port;
};
