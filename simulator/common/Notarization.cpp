#include "Notarization.h"

#include "MountTable.h"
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

namespace {

// Attaching a stapled disk image makes its ticket known to the system, as macOS does: code in
// the volume is covered by the ticket of the image it came from.
bool attachedImageCovers(const QString &path, const QString &staplingHash)
{
    const std::optional<Mount> mount = MountTable().containing(path);
    if (!mount)
        return false;
    const auto ticket = Signature::Ticket::fromBytes(Signature::readTicket(mount->image));
    return ticket && ticket->covers(staplingHash);
}

} // namespace

TicketSource findTicket(const QString &path, const QString &staplingHash)
{
    const auto stapled = Signature::Ticket::fromBytes(Signature::readTicket(path));
    if (stapled && stapled->covers(staplingHash))
        return TicketSource::Stapled;
    if (attachedImageCovers(path, staplingHash))
        return TicketSource::Stapled;
    return fetchTicket(staplingHash) ? TicketSource::Service : TicketSource::None;
}

} // namespace Notarization
