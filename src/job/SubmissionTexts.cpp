/*
 * Turns the notary service's own words and records into the status values and texts shown to users
 * and scripts. stateNamed maps a status word to a state, statusText and addLogSummary build up the
 * text of one submission, and the two history functions render a list as plain text or as a
 * property list. Nothing is kept between calls; addLogSummary alone changes an argument, the
 * status it is given.
 */
#include "job/SubmissionTexts.h"

#include "platform/PropertyList.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace SubmissionTexts {

namespace {
constexpr qint64 teamNotConfiguredCode = 7000;
}

// The match is exact and case-sensitive: "accepted" or an empty string gives no state, which
// leaves the caller to decide about unknown words.
std::optional<SubmissionStatus::State> stateNamed(const QString &status)
{
    if (status == QLatin1String("Accepted"))
        return SubmissionStatus::State::Accepted;
    if (status == QLatin1String("Invalid"))
        return SubmissionStatus::State::Invalid;
    if (status == QLatin1String("Rejected"))
        return SubmissionStatus::State::Rejected;
    if (status == QLatin1String("In Progress"))
        return SubmissionStatus::State::InProgress;
    return std::nullopt;
}

QString statusText(const HistoryEntry &submission)
{
    // One arg call fills the four places in a single pass, so a "%4" inside a submission's name is
    // not taken for a placeholder.
    return QStringLiteral("RequestUUID: %1\nDate: %2\nName: %3\nStatus: %4")
        .arg(submission.submissionID, submission.createdDate, submission.name, submission.status);
}

void addLogSummary(SubmissionStatus &status, const QByteArray &document, const QString &teamNotConfiguredText)
{
    // A document that does not parse yields an empty object: no code is read and the message
    // becomes empty.
    const QJsonObject log = QJsonDocument::fromJson(document).object();
    const QJsonValue code = log.value(QStringLiteral("statusCode"));
    // A missing or non-numeric code leaves whatever statusCode held before.
    if (code.isDouble())
        status.statusCode = code.toInteger();
    status.statusMessage = log.value(QStringLiteral("statusSummary")).toString();
    if (status.statusCode)
        status.text += QStringLiteral("\nStatus Code: %1").arg(*status.statusCode);
    if (!status.statusMessage.isEmpty())
        status.text += QStringLiteral("\nStatus Message: %1").arg(status.statusMessage);
    // Done last, so that the explanation stands above the lines added here: "explanation, Status:
    // Invalid, Status Code: 7000", each on its own line. An absent code never equals the constant.
    if (status.statusCode == teamNotConfiguredCode)
        status.text = teamNotConfiguredText + QLatin1Char('\n') + status.text;
}

QString plainHistory(const QList<HistoryEntry> &submissions)
{
    // An empty history gets this line alone, without the success heading.
    if (submissions.isEmpty())
        return QStringLiteral("No items found.\n");
    QString text = QStringLiteral("Successfully received submission history.\n");
    for (const HistoryEntry &entry : submissions) {
        text += QStringLiteral("  --------------------------------------------------\n"
                               "  createdDate: %1\n  id: %2\n  name: %3\n  status: %4\n")
                    .arg(entry.createdDate, entry.submissionID, entry.name, entry.status);
    }
    return text;
}

// Builds notarization-history / items / one dictionary per submission. An empty history still
// gives the whole frame, with an empty items array.
QString xmlHistory(const QList<HistoryEntry> &submissions)
{
    PropertyList items = PropertyList::array();
    for (const HistoryEntry &entry : submissions) {
        PropertyList item = PropertyList::dictionary();
        item.insert(QStringLiteral("Date"), entry.createdDate);
        item.insert(QStringLiteral("Name"), entry.name);
        item.insert(QStringLiteral("RequestUUID"), entry.submissionID);
        item.insert(QStringLiteral("Status"), entry.status);
        items.append(item);
    }
    // Wrapped from the inside out: the filled array goes into its dictionary, and that into the
    // root.
    PropertyList history = PropertyList::dictionary();
    history.insert(QStringLiteral("items"), items);
    PropertyList document = PropertyList::dictionary();
    document.insert(QStringLiteral("notarization-history"), history);
    return QString::fromUtf8(document.toXml());
}

} // namespace SubmissionTexts
