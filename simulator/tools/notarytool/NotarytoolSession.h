#pragma once

#include "NotaryBackend.h"
#include "NotarytoolArguments.h"
#include "NotarytoolProfiles.h"
#include "Scenario.h"

#include <QJsonObject>

#include <memory>
#include <optional>

// One run of notarytool: settles the credentials (a keychain profile, an Apple ID with its team
// and password, or an API key), talks to the notary service and prints the outcome: JSON with
// --output-format json, errors as text on standard error with status 1.
class NotarytoolSession final {
public:
    NotarytoolSession(NotarytoolArguments arguments, Scenario scenario);

    int run(); // the exit status

private:
    // The credentials the command line gives; a profile is looked up unless forStoring.
    std::optional<NotarytoolProfile> credentials(bool forStoring, QString *error) const;
    static std::unique_ptr<NotaryBackend> backendFor(const NotarytoolProfile &profile);

    int submit(NotaryBackend &backend);
    int info(NotaryBackend &backend);
    int log(NotaryBackend &backend);
    int history(NotaryBackend &backend);
    int storeCredentials();

    void printReply(const QJsonObject &reply, const QString &plainText) const;
    void printDocument(const QByteArray &document) const;
    static int fail(const BackendFailure &failure);
    static int fail(const QString &message);

    NotarytoolArguments m_arguments;
    Scenario m_scenario;
};
