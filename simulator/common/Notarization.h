#pragma once

#include "Signature.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Tickets from the notary service and on items: what `stapler` fetches and `spctl` trusts.
namespace Notarization {

enum class TicketSource { None, Stapled, Service };

// Where a ticket covering the item's stapling hash is found: stapled to the item, or (as
// Gatekeeper looks tickets up online) issued by the running notary service.
TicketSource findTicket(const QString &path, const QString &staplingHash);

// The ticket the service issued for a cdhash; none when it issued none. networkFailure tells a
// service that cannot be reached from one that answered "not found".
std::optional<QByteArray> fetchTicket(const QString &cdhash, bool *networkFailure = nullptr);

} // namespace Notarization
