/*
 * Answers notarytool's requests through the NotaryClient that altool also uses, translating its
 * replies and failures into notarytool's terms. Submitting, querying and listing first sign in,
 * which looks up the provider short name belonging to the given team and puts it into the
 * credentials for the real request. Failures become HTTP statuses with a message, and altool's
 * status words become notarytool's.
 */
#include "AppleIdBackend.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Service codes that failureOf() singles out to choose an HTTP status.
const int authenticationCode = -20101;
const int providerCode = 1627;
const int contractsCode = 1048;
const int httpBadRequest = 400;
const int httpUnauthorized = 401;
const int httpForbidden = 403;
const int httpNotFound = 404;

// clang-format off
const QString badCredentialsText = QStringLiteral("Invalid credentials. Username or password is incorrect. Use the app-specific password generated at appleid.apple.com. Ensure that all authentication arguments are correct.");
const QString unknownSubmissionText = QStringLiteral("Submission does not exist or does not belong to your team.");
const QString logNotReadyText = QStringLiteral("Submission log is not yet available or submissionId does not exist.");
// clang-format on

BackendFailure failureOf(const NotaryFailure &failure)
{
    // Network and NotFound are settled by their kind alone; only a Service failure goes on to be
    // judged by its code.
    switch (failure.kind) {
    case NotaryFailure::Kind::Network:
        return {0, QStringLiteral("Could not connect to the server.")};
    case NotaryFailure::Kind::NotFound:
        return {httpNotFound, unknownSubmissionText};
    case NotaryFailure::Kind::Service:
        break;
    }
    if (failure.code == authenticationCode)
        return {httpUnauthorized, badCredentialsText};
    // These keep the service's own message: code 1627 becomes 403 with its text, while a code not
    // singled out here becomes 400.
    if (failure.code == providerCode || failure.code == contractsCode)
        return {httpForbidden, failure.message};
    return {httpBadRequest, failure.message};
}

// Any word not listed, an empty one included, comes out as "Rejected".
QString statusOf(const QString &altoolWord)
{
    if (altoolWord == QLatin1String("success"))
        return QStringLiteral("Accepted");
    if (altoolWord == QLatin1String("invalid"))
        return QStringLiteral("Invalid");
    if (altoolWord == QLatin1String("in progress"))
        return QStringLiteral("In Progress");
    return QStringLiteral("Rejected");
}

// Reads altool's key names; both a single info reply and an entry of the history have this form.
SubmissionInfo infoOf(const QJsonObject &item)
{
    return {item.value(QStringLiteral("RequestUUID")).toString(),
        item.value(QStringLiteral("Name")).toString(), item.value(QStringLiteral("Date")).toString(),
        statusOf(item.value(QStringLiteral("Status")).toString())};
}

} // namespace

AppleIdBackend::AppleIdBackend(QString appleID, QString password, QString teamID)
    : m_appleID(std::move(appleID))
    , m_password(std::move(password))
    , m_teamID(std::move(teamID))
    , m_client(NotaryClient::fromState())
{
}

// Checks the account and finds its provider by asking for the list of providers. The calls that
// follow name the team by ProviderShortname, while the user gave a Team ID, so the entry whose
// WWDRTeamID matches supplies the name.
BackendResult<NotaryCredentials> AppleIdBackend::signedIn()
{
    // The provider is left empty, as it is not known until this request has been answered.
    const NotaryCredentials account{m_appleID, m_password, {}};
    const NotaryReply reply = m_client.providers(account);
    if (!reply.ok())
        return failureOf(*reply.failure);
    for (const QJsonValue team : reply.body.value(QStringLiteral("providers")).toArray()) {
        const QJsonObject provider = team.toObject();
        if (provider.value(QStringLiteral("WWDRTeamID")).toString() == m_teamID)
            return NotaryCredentials{
                m_appleID, m_password, provider.value(QStringLiteral("ProviderShortname")).toString()};
    }
    // The account was accepted but does not list the team, hence 403 and not 401.
    return BackendFailure{httpForbidden,
        QStringLiteral("The team ID '%1' is not one of the teams of this Apple ID.").arg(m_teamID)};
}

// The bundle identifier is built from the file name without its last suffix: "App-1.2.zip" is sent
// as "notarytool.App-1.2".
BackendResult<QString> AppleIdBackend::submit(const QString &file)
{
    const BackendResult<NotaryCredentials> credentials = signedIn();
    if (const auto *failure = std::get_if<BackendFailure>(&credentials))
        return *failure;
    // The service wants a bundle identifier from altool; notarytool sends none of its own.
    const NotaryReply reply = m_client.upload(std::get<NotaryCredentials>(credentials), file,
        QStringLiteral("notarytool.") + QFileInfo(file).completeBaseName());
    if (!reply.ok())
        return failureOf(*reply.failure);
    return reply.body.value(QStringLiteral("RequestUUID")).toString();
}

BackendResult<SubmissionInfo> AppleIdBackend::info(const QString &id)
{
    const BackendResult<NotaryCredentials> credentials = signedIn();
    if (const auto *failure = std::get_if<BackendFailure>(&credentials))
        return *failure;
    const NotaryReply reply = m_client.info(std::get<NotaryCredentials>(credentials), id);
    if (!reply.ok())
        return failureOf(*reply.failure);
    return infoOf(reply.body);
}

// Asks for the submission's info first, since the log request itself carries no credentials: a
// wrong password, team or id fails there.
BackendResult<QByteArray> AppleIdBackend::log(const QString &id)
{
    const BackendResult<SubmissionInfo> submission = info(id);
    if (const auto *failure = std::get_if<BackendFailure>(&submission))
        return *failure;
    // Compares the word already translated by statusOf(), not altool's "in progress". An
    // unfinished submission is reported as 404.
    if (std::get<SubmissionInfo>(submission).status == QLatin1String("In Progress"))
        return BackendFailure{httpNotFound, logNotReadyText};
    const NotaryReply reply = m_client.log(id);
    if (!reply.ok())
        return failureOf(*reply.failure);
    return QJsonDocument(reply.body).toJson(QJsonDocument::Indented);
}

// Signs in once and uses the same credentials for each page. A failure on any page discards the
// entries gathered so far.
BackendResult<QList<SubmissionInfo>> AppleIdBackend::history()
{
    const BackendResult<NotaryCredentials> credentials = signedIn();
    if (const auto *failure = std::get_if<BackendFailure>(&credentials))
        return *failure;
    QList<SubmissionInfo> entries;
    // Every page of altool's history, as notarytool lists the team's submissions at once.
    for (int page = 0;;) {
        const NotaryReply reply = m_client.history(std::get<NotaryCredentials>(credentials), page);
        if (!reply.ok())
            return failureOf(*reply.failure);
        for (const QJsonValue item : reply.body.value(QStringLiteral("items")).toArray())
            entries.append(infoOf(item.toObject()));
        // Pages count from 0 and last-page is inclusive: a value of 2 fetches pages 0, 1 and 2. It
        // is read afresh from each reply, and when absent it counts as 0, which ends the loop.
        const int last = reply.body.value(QStringLiteral("last-page")).toInt();
        if (page >= last)
            break;
        ++page;
    }
    return entries;
}
