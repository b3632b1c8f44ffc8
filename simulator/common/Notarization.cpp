/*
 * Gets notarization tickets from an item or the notary service and accepts one only if it parses
 * and covers the requested hash.
 */
#include "Notarization.h"

#include "NotaryClient.h"

namespace Notarization {

std::optional<QByteArray> fetchTicket(const QString &cdhash, bool *networkFailure)
{
    const NotaryReply reply = NotaryClient::fromState().ticket(cdhash.toLower());
    // Set before the early returns, so the caller can rely on it even without a ticket.
    if (networkFailure)
        *networkFailure = reply.failure && reply.failure->kind == NotaryFailure::Kind::Network;
    if (!reply.ok())
        return std::nullopt;
    const QByteArray ticket =
        QByteArray::fromBase64(reply.body.value(QStringLiteral("ticket")).toString().toLatin1());
    const auto parsed = Signature::Ticket::fromBytes(ticket);
    if (!parsed || !parsed->covers(cdhash))
        return std::nullopt;
    return ticket;
}

TicketSource findTicket(const QString &path, const QString &staplingHash)
{
    const auto stapled = Signature::Ticket::fromBytes(Signature::readTicket(path));
    if (stapled && stapled->covers(staplingHash))
        return TicketSource::Stapled;
    // An unreachable service also ends up as None here.
    return fetchTicket(staplingHash) ? TicketSource::Service : TicketSource::None;
}

} // namespace Notarization
