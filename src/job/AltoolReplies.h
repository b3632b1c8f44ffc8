#pragma once

#include "job/NotaryClient.h"
#include "platform/Outcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Reading what altool answers: pure functions of its output, used by AltoolNotaryClient.
namespace AltoolReplies {

// --- upload (--notarize-app --output-format xml) ---------------------------------------------
struct UploadReply {
    // notarization-upload / RequestUUID of the root dictionary; absent when the output is empty,
    // does not parse, or lacks it.
    std::optional<QString> requestUUID;
    std::optional<QString> successMessage;
};
UploadReply uploadReply(const QByteArray &output);

// --- status of one request (--notarization-info, plain text) ------------------------------------
inline const QString noResult = QStringLiteral("No result");
// The state after the first "Status: " line, trimmed and lower-cased; noResult without one.
QString requestState(const QString &reply);
// The address after the first "LogFileURL: " line, trimmed; absent without one.
std::optional<QString> logFileURL(const QString &reply);
// The text after the first "Status Code: " / "Status Message: " line, trimmed; absent without one.
std::optional<QString> statusCodeLine(const QString &reply);
std::optional<QString> statusMessageLine(const QString &reply);

// --- history (--notarization-history) --------------------------------------------------------------
// The page after page, unless page is the last page number there can be.
std::optional<qint64> pageAfter(qint64 page);
// Whether the output of page is the last page: XML whose notarization-history next-page is not
// page + 1 (missing counts as 0) or that does not parse; text that says "No items found." or whose
// "Next page value: " is not page + 1.
bool isLastXmlHistoryPage(const QByteArray &output, qint64 page);
bool isLastPlainHistoryPage(const QString &output, qint64 page);
// The items of an XML history page, newest first (RequestUUID, Date, Status); the id is empty
// where the RequestUUID is not a string.
QList<HistoryEntry> historyEntries(const QByteArray &output);

// --- provider short names (--list-providers, XML): ProviderShortname, ProviderName, WWDRTeamID ----
// Why a reply gives no provider list: it does not parse, or it holds no "providers" array.
struct ProvidersFault {
    enum class Kind { Unreadable, NoList };
    Kind kind;
    QString description; // the parser's, when unreadable
};
using ProvidersReply = Outcome<QList<Provider>, ProvidersFault>;
ProvidersReply providers(const QByteArray &output);
// An error text without its "date time tool[pid:thread]" prefix: what follows the first "]",
// trimmed; the whole text when it has none.
QString withoutDiagnosticPrefix(const QString &errorText);

} // namespace AltoolReplies
