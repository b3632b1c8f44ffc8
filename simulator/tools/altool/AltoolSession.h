#pragma once

#include "AltoolArguments.h"
#include "AltoolReport.h"
#include "NotaryClient.h"
#include "Scenario.h"

#include <QString>

#include <optional>

// One run of altool: reads the password, talks to the notary service and prints the outcome.
class AltoolSession final {
public:
    AltoolSession(AltoolArguments arguments, Scenario scenario);

    int run(); // the exit status

private:
    std::optional<QString> readPassword(NotaryFailure *failure, QString *context) const;
    int notarizeApp(const NotaryCredentials &credentials);
    int notarizationInfo(const NotaryCredentials &credentials);
    int notarizationHistory(const NotaryCredentials &credentials);
    int listProviders(const NotaryCredentials &credentials);

    // Prints the failure (stderr lines, and the product-errors plist for xml) and answers its status.
    int fail(const NotaryFailure &failure, const QString &context) const;

    AltoolArguments m_arguments;
    Scenario m_scenario;
    AltoolReport m_report;
    NotaryClient m_client;
};
